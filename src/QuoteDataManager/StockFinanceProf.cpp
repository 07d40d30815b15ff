// The stock object's finance profile readers.
#include <cstdint>
#include <cstring>
#include <memory>

#include "vekutil/vekutil.h"

#include "FinanceProfTypes.h"
#include "StockImpl.h"

namespace {

// One record of the finance profile file.
constexpr size_t kCwsjProfRecord = 996;
// These fields sit back to back: three of four bytes at 10, 14 and 18, then two bytes at 22, so
// the values start at 24. Bytes 0 to 9 are not read here.
constexpr size_t kCwsjProfHeadA = 10;
constexpr size_t kCwsjProfHeadB = 14;
constexpr size_t kCwsjProfHeadC = 18;
constexpr size_t kCwsjProfHeadD = 22;
constexpr size_t kCwsjProfValues = 24;
static_assert(kCwsjProfValues + TCwsjProfRow::kValueBytes == kCwsjProfRecord, "the values end the record");

// Copies through memcpy because offsets such as 10 and 14 are not aligned for a four-byte read.
template <class T>
T ReadAt(const uint8_t* p, size_t offset)
{
    T v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}

struct TFreeReadData {
    void operator()(char* p) const { CFileEx::FreeReadData(p); }
};

}  // namespace

bool CStockImpl::GetCWSJProf(CCwsjProf& out) const
{
    const CString path = GetFinanceFileName();
    if (path.IsEmpty())
        return false;
    int size = 0;
    std::unique_ptr<char, TFreeReadData> data(CFileEx::ReadWholeFile(path, size));
    if (!data || size <= 0)
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.get());
    // Division drops an incomplete last record: 2000 bytes give two records (1992 bytes) and the
    // last 8 are ignored. A file shorter than 996 bytes adds no row but still returns true.
    const size_t count = static_cast<size_t>(size) / kCwsjProfRecord;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* rec = bytes + i * kCwsjProfRecord;
        TCwsjProfRow row;
        row.m_dwA = ReadAt<uint32_t>(rec, kCwsjProfHeadA);
        row.m_dwB = ReadAt<uint32_t>(rec, kCwsjProfHeadB);
        row.m_dwC = ReadAt<uint32_t>(rec, kCwsjProfHeadC);
        row.m_wD = ReadAt<uint16_t>(rec, kCwsjProfHeadD);
        row.SetValues(rec + kCwsjProfValues);
        out.AddProfData(row);
    }
    return true;
}

// The three readers below return false and leave their argument untouched.
bool CStockImpl::GetFhspProf(CFhspProf&) const { return false; }

bool CStockImpl::GetGbjgProf(CGbjgProf&) const { return false; }

bool CStockImpl::GetSdgdProf(CSdgdProf&) const { return false; }
