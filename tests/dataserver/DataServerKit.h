// What the data-server tests share: a fresh data root with the log handle set,
// the request configuration forgotten before and after each test, and the
// fixture "DataServerAsk.xml" beside this file.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "DataServerAskConfig.h"
#include "QuoteDataManager.h"
#include "support/TestRoot.h"

class DataServerTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        CDataServerAskConfig::Instance().ResetForTest();
        SetQuoteLogHandle(LogHandle(), nullptr);
    }
    void TearDown() override
    {
        SetQuoteLogHandle(nullptr, nullptr);
        CDataServerAskConfig::Instance().ResetForTest();
        TestRoot::TearDown();
    }

    static std::string FixturePath()
    {
        return (std::filesystem::path(__FILE__).parent_path() / "DataServerAsk.xml").string();
    }
    // Puts the fixture where the configuration is read from.
    void InstallConfig() const
    {
        const std::filesystem::path dir = PathIn("Config/DataServer");
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(FixturePath(), dir / "DataServerAsk.xml",
                                   std::filesystem::copy_options::overwrite_existing);
    }
};
