// A fresh temporary folder per test (support/TempDir.h), removed afterwards.
#pragma once

#include <filesystem>  // the tests of this folder use it throughout
#include <string>

#include <gtest/gtest.h>

#include "support/TempDir.h"

class TempDirTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_tmp / name; }
    static std::string ReadFile(const std::string& path) { return ReadWhole(path); }
    static void WriteFile(const std::string& path, const std::string& data) { WriteWhole(path, data); }

    TempDir m_tmp{"wintest"};
    const std::string m_dir = m_tmp.path();
};
