// The data root of the host tests with --data-site: the sample data for the loopback quote server
// (30 Shanghai and 20 Shenzhen securities), its market list, the data server's request
// configuration, and the host's output captured in memory.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "SampleAskConfig.h"
#include "SampleData.h"
#include "support/TestRoot.h"

class HostDataSiteFixture : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        sample.shCount = 30;
        sample.szCount = 20;
        sample.date = 20240105;
        std::string error;
        ASSERT_TRUE(sampledata::WriteDataDir(PathIn("sim"), sample, &error)) << error;
        std::filesystem::create_directories(PathIn("Config"));
        std::filesystem::copy_file(PathIn("sim/QuoteEx.dat"), PathIn("Config/QuoteEx.dat"));
        ASSERT_TRUE(datasim::WriteSampleDataServerAskXml(PathIn("Config/DataServer")));
        out = open_memstream(&text, &size);
    }
    void TearDown() override
    {
        std::fclose(out);
        std::free(text);
        TestRoot::TearDown();
    }
    std::string Output()
    {
        std::fflush(out);
        return std::string(text, size);
    }

    sampledata::Options sample;
    std::FILE* out = nullptr;
    char* text = nullptr;
    size_t size = 0;
};
