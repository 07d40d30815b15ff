// Helpers of the reply-storage tests: a fresh data root and root table per
// test, small installed markets, packet and request builders, a call of
// SaveQuoteData with every packet and request at the very end of a heap block
// of exactly its size, and a dump of everything a reply can store (market
// fields, real-time and static records, report buffers, history-minute
// replies, market-limit values, capital-flow serials, files, queued markets).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClassManager.h"
#include "FileSaveJob.h"
#include "MarketImpl.h"
#include "MarketManager.h"
#include "QuoteDataManager.h"
#include "ReportBuf.h"
#include "StockImpl.h"
#include "StockNowRecord.h"
#include "support/StockNowBlockBuilder.h"
#include "support/DateFileMarket.h"
#include "support/MarketFixture.h"
#include "support/TestRoot.h"
#include "vekutil/ByteReader.h"
#include "vekutil/vekutil.h"

using Bytes = std::vector<uint8_t>;

namespace qsave {

inline CMarketManager* Manager() { return CQuoteDataManager::GetMarketManager(); }
inline MarketPtr Installed(char id) { return MarketPtr(Manager()->GetMarket(id)); }

// Installs a market of the id's variant: the given source and date, one
// record per code (ascending, type 0x201: A shares in 0 and 1), real-time
// records and capital-flow records.
inline void Install(char id, const std::vector<std::string>& codes, int source = 1, int date = 20240105)
{
    MarketPtr m = BuildMarket(id, codes);
    ASSERT_TRUE(m);
    m->m_nSource = source;
    m->m_nDate = date;
    m->m_nTime = 90000;
    m->m_dwCheckSum = 77;
    m->m_bInit = true;
    m->AllocNowRecords();
    m->CreateCapitalFlowData();
    ASSERT_TRUE(Manager()->InstallMarket(m.get()));
}

// The two markets most tests use: 0 {600000, 600001} and 1 {000001}.
inline void InstallTwoMarkets()
{
    Install(0, {"600000", "600001"});
    Install(1, {"000001"});
}

// ---- packet builders ----
inline void Key(ByteWriter& w, char market, const char* code)
{
    w.u8(static_cast<uint8_t>(market));
    w.text(code, 10);
}
// A packet head {type; slot index 5}.
inline ByteWriter& Head(ByteWriter& w, uint8_t type)
{
    w.u8(type);
    w.i16(5);
    return w;
}
template <class F>
Bytes Build(uint8_t type, F body)
{
    Bytes out;
    ByteWriter w(out);
    Head(w, type);
    body(w);
    return out;
}
inline Bytes Patched(Bytes b, size_t offset, const void* value, size_t width)
{
    std::memcpy(b.data() + offset, value, width);
    return b;
}

// Calls SaveQuoteData with the first `keep` bytes of the packet and the whole
// request, each at the end of a heap block of exactly its size.
inline void Save(const Bytes& packet, const std::optional<Bytes>& request, size_t keep = SIZE_MAX)
{
    ExactBuffer p(packet, keep);
    std::optional<ExactBuffer> q;
    if (request)
        q.emplace(*request);
    CQuoteDataManager::GetInstance()->SaveQuoteData(p.data.get(), static_cast<int>(p.size),
                                                    q ? q->data.get() : nullptr);
}

// ---- what a reply can change ----
inline void DumpBytes(std::ostringstream& o, const void* p, size_t n)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        o << static_cast<int>(b[i]) << ',';
}

// Report buffers as {code: count, last time, carried}.
inline std::string DumpReportBufs(CMarketImpl* m)
{
    std::ostringstream o;
    for (const auto& [stock, buf] : m->GetReportBufs()) {
        std::shared_ptr<const TStockReportBuf> copy = m->FindReportBuf(stock);
        o << stock.GetCode() << ':' << (copy ? copy->m_Items.size() : 0);
        if (copy && !copy->m_Items.empty())
            o << '@' << copy->m_Items.back().m_dwTime << (copy->m_Items.back().m_cCarried ? "c" : "");
        o << ';';
    }
    return o.str();
}

inline std::string Dump(const std::string& root)
{
    std::ostringstream o;
    for (char id : {0, 1}) {
        MarketPtr m = Installed(id);
        if (!m)
            continue;
        o << "market " << int(id) << " init " << m->m_bInit << " date " << m->m_nDate << " time " << m->m_nTime
          << '\n';
        for (int i = 0; i < m->GetStockCount(); ++i) {
            DumpBytes(o, m->GetNowRecords()[i].m_Bytes, TStockNowRecord::kSize);
            DumpBytes(o, m->GetStockRecord(i), static_cast<size_t>(m->GetRecordSize()));
            CStockImpl* s = m->GetStock(i);
            o << " updates " << s->GetUpdateCount() << " capital " << s->GetStockCapitalSerialNo() << '\n';
            THisMinuteKey key;
            key.stock = CStockBase(id, s->GetCode());
            for (int date : {20240105, 20240102})
                for (int second : {0, 3}) {
                    key.nFirst = date;
                    key.nSecond = second;
                    if (auto data = m->FindHisMinuteData(key))
                        o << "his " << date << '/' << second << ':' << data->size() << '\n';
                }
        }
        o << "buffers " << DumpReportBufs(m.get()) << '\n';
        for (char kind : {1, 2}) {
            TMarketLimitValue v;
            if (m->GetMarketLimitNowValue(kind, v))
                o << "limit " << int(kind) << ':' << v.wSerial << '\n';
        }
    }
    o << "queued " << Manager()->GetQueuedMarketCount() << '\n';
    std::error_code ec;
    std::vector<std::string> files;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file() && it->path().filename() != "test.log")
            files.push_back(it->path().string() + " " + std::to_string(it->file_size()));
    }
    std::sort(files.begin(), files.end());
    for (const std::string& f : files)
        o << f << '\n';
    return o.str();
}

// ---- fake market builders: the init document is the decimal date ----
inline bool BuildFromFile(CMarketImpl* m, const CString& path)
{
    return BuildOneStockMarketFromDateFile(m, path);
}
inline bool BuildFromInitFile(CMarketImpl* m) { return BuildFromFile(m, m->GetInitXmlPath()); }
inline bool BuildFromBriefInitFile(CMarketImpl* m) { return BuildFromFile(m, m->GetBriefInitXmlPath()); }

inline TMarketBuildOps FakeOps()
{
    TMarketBuildOps ops = GetDefaultMarketBuildOps();
    ops.BuildFromInitFile = &BuildFromInitFile;
    ops.BuildFromBriefInitFile = &BuildFromBriefInitFile;
    return ops;
}

}  // namespace qsave

class QuoteSaveTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        UseManualFramework();  // market-changed notices are delivered on this thread
        m_Ops = qsave::FakeOps();
        SetMarketBuildOps(&m_Ops);
    }
    void TearDown() override
    {
        TestRoot::TearDown();
        SetMarketBuildOps(nullptr);
    }
    std::string Dump() const { return qsave::Dump(DataRoot()); }

    TMarketBuildOps m_Ops{};
};
