// What the store and security-master tests share: a fresh data root with the
// request configuration of this folder installed, the manager table emptied
// before and after each test, and result-set bodies built with the encoder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataServerAsk.h"
#include "DataServerAskConfig.h"
#include "DataServerManagers.h"
#include "QuoteDataManager.h"
#include "respparser/ResultSetEncoder.h"
#include "support/TestRoot.h"

class DsStoreTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        CDataServerAskConfig::Instance().ResetForTest();
        SetQuoteLogHandle(LogHandle(), nullptr);
        ReleaseDataServerManagers();
        const std::filesystem::path dir = PathIn("Config/DataServer");
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(std::filesystem::path(__FILE__).parent_path() / "DataServerAsk.xml",
                                   dir / "DataServerAsk.xml", std::filesystem::copy_options::overwrite_existing);
    }
    void TearDown() override
    {
        ReleaseDataServerManagers();
        CAskDispatcher::ResetForTest();
        SetQuoteLogHandle(nullptr, nullptr);
        CDataServerAskConfig::Instance().ResetForTest();
        TestRoot::TearDown();
    }
};

inline std::string BodyOf(CResultSetEncoder& enc)
{
    const std::vector<uint8_t> bytes = enc.Finish();
    return std::string(bytes.begin(), bytes.end());
}

// A configured request of `name` for a security (its reply goes to a component).
inline CDataServerDataBaseAsk* NewConfiguredAsk(const char* name, char market = 0, const char* code = "600000")
{
    auto* ask = new CDataServerDataBaseAsk;
    EXPECT_TRUE(ask->InitFromAskConfig(name)) << name;
    ask->SetStockBase(CStockBase(market, code));
    return ask;
}
