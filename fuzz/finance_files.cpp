// libFuzzer target: the local finance store's "Finance\Finance3.dat" and the
// exchange-rate store's "Forex.xml".
//
// Input: byte 0 chooses the file (even: the finance file of market 1, odd:
// "Forex.xml"); the rest is the whole file. A finance file that loads is read
// back through every stored code's figures; a rate file that parses is read
// back through its records and the rates of the market tables.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CwsjManager.h"
#include "DataPaths.h"
#include "ForexManager.h"
#include "FuzzTempRoot.h"
#include "MarketTable.h"
#include "QuoteDataManager.h"
#include "vekutil/vekutil.h"

namespace {

CString FinancePath()
{
    CString path;
    path.Format("%s\\%s\\%s", g_GetSysDataName().GetString(), GetShortName(1), DataPath::kFinanceFile);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("QUOTEDATA_HOME", FuzzTempRoot("qd_fuzz_finance_files").c_str(), 1);
    g_CreateDirectory(g_GetConfigDirName());
    CString folder;
    folder.Format("%s\\%s\\%s", g_GetSysDataName().GetString(), GetShortName(1), DataPath::kFinanceFolder);
    g_CreateDirectory(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool forex = (data[0] & 1) != 0;
    const std::string path = NativePath(forex ? GetConfigXmlFileName(DataPath::kForexFile) : FinancePath());
    PutFuzzFile(path, data + 1, size - 1);
    if (forex) {
        CForexManager& store = *CQuoteDataManager::GetForexManager();
        if (store.ParseForexXml()) {
            for (const TForexRecord& r : store.GetRecords()) {
                TForexRecord found;
                store.FindRecord(r.m_strCode, found);
            }
            volatile float rates = GetHKDCNY() + GetUSDCNY();
            (void)rates;
        }
        return 0;
    }
    CCwsjManager& store = *CQuoteDataManager::GetCwsjManager();
    if (store.LoadFinanceFile(1)) {
        const CCwsjManager::TRecordTable list =
            size > 17 ? CCwsjManager::ParseFinanceData(1, data + 17, size - 17) : CCwsjManager::TRecordTable();
        if (list.size() != store.GetCount(1))
            std::abort();
        float sum = 0;
        for (const CStockBase& key : list.keys) {
            CCwsj3 r;
            if (!store.GetCwsj(key, r))
                std::abort();
            for (int s = 0; s <= 43; ++s)
                sum += r.GetFinance(s) + r.GetFinance2(s);
        }
        volatile float keep = sum;
        (void)keep;
    }
    return 0;
}
