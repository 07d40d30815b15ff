// Helpers of the market-manager tests: a fresh data root and root table per
// test, the manager's market operations replaced by small recording fakes,
// markets made in memory, a host that counts market-changed notices, and the
// configuration files ("QuoteEx.dat", "MarketAllXML.xml").
#pragma once

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "FileSaveJob.h"
#include "GbkText.h"
#include "MarketImpl.h"
#include "MarketManager.h"
#include "QuoteDataManager.h"
#include "ReportBuf.h"
#include "StockImpl.h"
#include "StockNowRecord.h"
#include "market/MarketTestKit.h"
#include "support/FakeRequester.h"
#include "support/DateFileMarket.h"
#include "support/TestRoot.h"

// What the fake market operations saw.
struct FakeOpsLog {
    std::vector<int> statusApplied;   // ids whose parked document CheckStatus applied
    std::vector<int> installed;       // ids given to OnInstall
    std::vector<int> classesCleared;  // ids given to ClearClasses
    int extBuilds = 0;                // BuildFromExtInitFile calls
    int initBuilds = 0;               // BuildFromInitFile and BuildFromBriefInitFile calls
};
inline FakeOpsLog g_ops;

namespace fake_ops {
// The init builders read the market's date from its init document (the
// document is the decimal date) and give the market one stock.
inline bool BuildFromFile(CMarketImpl* m, const CString& path)
{
    ++g_ops.initBuilds;
    return BuildOneStockMarketFromDateFile(m, path);
}
inline bool BuildFromInitFile(CMarketImpl* m) { return BuildFromFile(m, m->GetInitXmlPath()); }
inline bool BuildFromBriefInitFile(CMarketImpl* m) { return BuildFromFile(m, m->GetBriefInitXmlPath()); }
// A template is "built" only when a test gave it its stocks already.
inline bool BuildFromExtInitFile(CMarketImpl* m, TiXmlDocument*)
{
    ++g_ops.extBuilds;
    if (m->GetStock(0) == nullptr)
        return false;
    m->m_nSource = 2;
    return true;
}
// A market "has a parked status document" when its status document is set.
inline bool CheckStatus(CMarketImpl* m)
{
    m->m_StatusLock.WriteLock();
    TiXmlDocument* doc = m->m_pStatusDoc;
    m->m_pStatusDoc = nullptr;
    m->m_StatusLock.WriteUnlock();
    if (doc == nullptr)
        return false;
    delete doc;
    g_ops.statusApplied.push_back(m->m_cMarketID);
    return true;
}
inline void OnInstall(CMarketImpl* m) { g_ops.installed.push_back(m->m_cMarketID); }
inline void ClearClasses(CMarketImpl* m) { g_ops.classesCleared.push_back(m->m_cMarketID); }
}  // namespace fake_ops

inline const TMarketBuildOps kFakeOps = {
    &fake_ops::BuildFromInitFile, &fake_ops::BuildFromBriefInitFile, &fake_ops::BuildFromExtInitFile,
    GetDefaultMarketBuildOps().IsStatusFileChanged, GetDefaultMarketBuildOps().UpdateStatus,
    &fake_ops::CheckStatus, &fake_ops::OnInstall, &fake_ops::ClearClasses,
};

// A market of the id's variant with the given source and date and one record
// per code (ascending), stocks set up and the index built.
inline MarketPtr MakeMarket(char id, int source, int date, const std::vector<std::string>& codes = {})
{
    std::vector<StockSpec> specs;
    for (const std::string& code : codes)
        specs.push_back({code});
    MarketPtr m = BuildMarket(id, specs, date);
    if (m)
        m->m_nSource = source;
    return m;
}

// Writes the market's local files as a market of that date with two stocks.
inline void SaveLocalMarket(char id, int date)
{
    MarketPtr m = MakeMarket(id, 1, date, {"000001", "000002"});
    ASSERT_TRUE(m);
    m->m_TradeTime.AddPeriodTime(TMarketPeriodTime(930, 1130));
    ASSERT_TRUE(m->SaveMarketToLocalFile());
}

// Gives the manager a template market of the id (source 2, the date) claiming one stock, which it
// holds (`code`) only when built.
inline void SetTemplateMarket(CMarketManager* mm, char id, int date, bool built, const char* code)
{
    MarketPtr t = built ? MakeMarket(id, 2, date, {code}) : MakeMarket(id, 2, date);
    t->m_nStockCount = 1;
    mm->SetExtendTmpMarket(t.get());
}

// The manager's installed market of the id (a new reference), as a handle.
inline MarketPtr Installed(CMarketManager* mm, char id) { return MarketPtr(mm->GetMarket(id)); }

// A host subscribed to the market-changed notice.
class NoticeHost {
public:
    NoticeHost() : m_pSub(new CDataAlterAsk_Market()) { m_host.CommitAsk(m_pSub.get()); }
    ~NoticeHost() { m_host.CancelAsk(m_pSub.get()); }
    std::vector<char> Markets() const { return m_host.Markets(); }

private:
    FakeRequester m_host;
    Ref<CDataAlterAsk_Market> m_pSub;
};

class ManagerTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        UseManualFramework();  // notices are delivered on this thread at once
        g_ops = FakeOpsLog();
        SetMarketBuildOps(&kFakeOps);
    }
    void TearDown() override
    {
        SetMarketBuildOps(nullptr);
        TestRoot::TearDown();
    }

    // The root's manager (constructed, not initialised).
    static CMarketManager* Manager() { return CQuoteDataManager::GetMarketManager(); }

    // "QuoteEx.dat" with the two lists (GBK section and keys).
    void WriteQuoteEx(const char* mainIds, const char* extendIds)
    {
        g_CreateDirectory(g_GetConfigDirName());
        const CString path = GetConfigXmlFileName("QuoteEx.dat");
        WritePrivateProfileString(kGbkQuoteExSectionMarket, kGbkQuoteExKeyMainMarket, mainIds, path);
        WritePrivateProfileString(kGbkQuoteExSectionMarket, kGbkQuoteExKeyExtendMarket, extendIds, path);
    }

    void WriteMarketAllXml(const std::string& text)
    {
        g_CreateDirectory(g_GetConfigDirName());
        std::ofstream out(NativePath(GetConfigXmlFileName("MarketAllXML.xml")), std::ios::binary | std::ios::trunc);
        out << text;
    }
};
