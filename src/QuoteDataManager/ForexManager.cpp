/*
 * Turns the exchange-rate XML into an indexed table and answers rate queries from that table and
 * the live quote. The start-up load and a delivered file run the same job, which writes the file
 * first when it has one and then parses it into the root's store. Parsing fills a complete table
 * on the side before swapping it in, so a reader under the shared lock sees either the old table
 * or the new one.
 */
#include "ForexManager.h"

#include <tinyxml.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vekutil/FileSeam.h"
#include "vekutil/vekutil.h"

#include "DataPaths.h"
#include "FileSaveJob.h"
#include "QuoteDataManager.h"
#include "Stock.h"
#include "StockNowEx.h"

namespace {

constexpr char kLogFile[] = "QuoteDataManager\\ForexManager";
constexpr float kEpsilon = 0.00001f;

// A decimal attribute as an int (clamped to the int range; 0 for no digits).
int32_t DecimalInt(const char* text)
{
    // strtoll saturates instead of wrapping, so the clamps below also hold for longer digit
    // strings: "3000000000" gives 2147483647.
    const long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

float DecimalFloat(const char* text) { return static_cast<float>(std::strtod(text, nullptr)); }

// One record from a child element of "StockList".
void ReadRecord(const TiXmlElement& e, TForexRecord& r)
{
    if (std::strcmp(e.Value(), "Stock") != 0)
        return;
    const char* date = e.Attribute("Date");
    if (date == nullptr)
        return;
    r.m_nDate = DecimalInt(date);
    // A child with a date but no price keeps the date at price 0, so IsUsable keeps it out of the
    // index.
    const char* price = e.Attribute("NewPrice");
    if (price == nullptr)
        return;
    r.m_fPrice = DecimalFloat(price);
    if (const char* code = e.Attribute("Code"))
        r.m_strCode = code;
    if (const char* name = e.Attribute("Name"))
        r.m_strName = name;
}

// The magnitude is tested, so a negative price passes, while a NaN fails the comparison and is
// rejected.
bool IsUsable(const TForexRecord& r) { return r.m_nDate > 0 && std::fabs(r.m_fPrice) > kEpsilon; }

}  // namespace

CForexManager::CForexManager() = default;

CForexManager::~CForexManager() { Clear(); }

void CForexManager::EnsureLoaded() { RunOnPool(&CForexManager::ForexFileJob, nullptr, nullptr); }

bool CForexManager::OnForexFileSaved(const char* pszPath, const void* pData, int nSize, const FILETIME& lastWrite)
{
    // The job copies the contents because the pool may run it after the caller has released pData.
    TFileSaveJob* job = NewFileSaveJob(127, CString(pszPath), pData, nSize, lastWrite);
    if (job == nullptr) {
        QUOTE_LOG(3, kLogFile, "no memory for the delivered file(%s), size=%d", pszPath, nSize);
        return true;
    }
    RunOnPool(&CForexManager::ForexFileJob, job, &DeleteFileSaveJobCallback);
    return true;
}

void CForexManager::ForexFileJob(void* arg)
{
    // A failed write is only logged; the parse below still runs on whatever file is on disk.
    if (const auto* job = static_cast<const TFileSaveJob*>(arg)) {
        if (!CFileEx::WriteWholeFile(job->path, job->data.get(), job->size, nullptr, job->lastWrite))
            QUOTE_LOG(3, kLogFile, "cannot write %s", job->path.GetString());
    }
    if (CForexManager* store = CQuoteDataManager::GetForexManager())
        store->ParseForexXml();
}

bool CForexManager::ParseForexXml()
{
    std::lock_guard<std::mutex> parsing(m_ParseLock);
    const CString path = GetConfigXmlFileName(DataPath::kForexFile);
    if (_access(path, 0) != 0)
        return false;
    TiXmlDocument doc;
    if (!LoadXmlDocument(doc, path)) {
        QUOTE_LOG(3, kLogFile, "cannot load %s", path.GetString());
        return false;
    }
    const TiXmlElement* root = doc.FirstChildElement();
    int count = 0;
    // The order of the tests matters: root is checked before it is used, and count is assigned
    // only once the attribute is known to exist. Text without digits gives 0 and is refused.
    if (root == nullptr || std::strcmp(root->Value(), "StockList") != 0 || root->Attribute("count") == nullptr ||
        (count = DecimalInt(root->Attribute("count"))) < 1) {
        QUOTE_LOG(3, kLogFile, "%s: no StockList with a count of at least 1", path.GetString());
        return false;
    }
    // No more records than the document has children.
    size_t children = 0;
    for (const TiXmlElement* e = root->FirstChildElement(); e != nullptr && children < size_t(count);
         e = e->NextSiblingElement())
        ++children;

    auto table = std::make_unique<TTable>();
    table->records.resize(children);
    // Every child advances i, even one ReadRecord skips, so record positions match child
    // positions.
    size_t i = 0;
    for (const TiXmlElement* e = root->FirstChildElement(); e != nullptr && i < children;
         e = e->NextSiblingElement(), ++i)
        ReadRecord(*e, table->records[i]);
    // The index stores positions in records, so the vector must not be reordered or shortened once
    // this loop has run.
    for (size_t k = 0; k < table->records.size(); ++k)
        if (IsUsable(table->records[k]))
            table->index[std::string(table->records[k].m_strCode.GetString())] = k;
    Install(std::move(table), true);
    return true;
}

void CForexManager::Install(std::unique_ptr<TTable> table, bool bLoaded)
{
    {
        // The flag changes under the same lock as the table, and readers wait only for a pointer
        // swap.
        std::unique_lock<std::shared_mutex> lock(m_Lock);
        m_pTable.swap(table);
        m_bLoaded.store(bLoaded);
    }
    // table holds the old records, freed here outside the lock.
}

void CForexManager::Clear() { Install(nullptr, false); }

float CForexManager::GetRate(CStock& stock)
{
    float rate = 0.0f;
    int32_t liveDate = 0;
    CStockNowEx now;
    // GetStockNow answers false when unbound, for a market built as new or
    // extended, and without a readable real-time record.
    if (stock.GetStockNow(now)) {
        // liveDate stays 0 unless a non-zero live rate was found, so any usable file record then
        // wins. With a live rate dated 20240105, a file record of 20240105 loses and one of
        // 20240106 wins.
        rate = std::fabs(now.m_fNewPrice) > kEpsilon ? now.m_fNewPrice : now.m_fPreClose;
        if (std::fabs(rate) > kEpsilon)
            liveDate = stock.GetTradeDate();
    }
    const std::string code(stock.GetCode().GetString());
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    if (const TForexRecord* file = FindLocked(code); file != nullptr && file->m_nDate > liveDate)
        rate = file->m_fPrice;
    return rate;
}

// The returned pointer refers into the current table and is valid only while the lock is held,
// since Install may free that table afterwards.
const TForexRecord* CForexManager::FindLocked(const std::string& code) const
{
    if (!m_pTable)
        return nullptr;
    const auto it = m_pTable->index.find(code);
    return it != m_pTable->index.end() ? &m_pTable->records[it->second] : nullptr;
}

bool CForexManager::FindRecord(const char* pszCode, TForexRecord& out) const
{
    const std::string code(pszCode != nullptr ? pszCode : "");
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    const TForexRecord* r = FindLocked(code);
    if (r != nullptr)
        out = *r;
    return r != nullptr;
}

// The copy includes records that the index leaves out, such as empty ones.
std::vector<TForexRecord> CForexManager::GetRecords() const
{
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    return m_pTable ? m_pTable->records : std::vector<TForexRecord>();
}
