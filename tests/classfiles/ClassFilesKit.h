// Shared pieces of the class-file tests: a fresh data root with its
// configuration folder, GBK text from UTF-8, and the files written there.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ClassManager.h"
#include "e2e/E2eMarkets.h"
#include "support/TestRoot.h"
#include "vekutil/vekutil.h"

namespace classfiles {

using e2e::Gbk;

inline CStockBase S(char market, const char* code) { return CStockBase(market, code); }

inline std::vector<CStockBase> Stocks(const CClassManager& cm, const std::string& utf8Name)
{
    std::vector<CStockBase> out;
    cm.GetClassStocks(Gbk(utf8Name).c_str(), out);
    return out;
}

inline bool HasClass(const CClassManager& cm, const std::string& utf8Name)
{
    std::vector<CStockBase> out;
    return cm.GetClassStocks(Gbk(utf8Name).c_str(), out);
}

inline std::vector<std::string> CategoryClasses(const CClassManager& cm, const std::string& utf8Name)
{
    TCategoryRecord record;
    std::vector<std::string> out;
    if (!cm.GetCategoryRecord(Gbk(utf8Name).c_str(), record)) return out;
    for (const CString& name : record.m_vecClass) out.push_back(name.str());
    return out;
}

// Host threads that run read() over and over until Stop (or the end of the
// holder); Reads() counts the rounds done.
class ReaderThreads {
public:
    ReaderThreads(int n, std::function<void()> read) : m_read(std::move(read))
    {
        for (int i = 0; i < n; ++i)
            m_threads.emplace_back([this] {
                while (!m_done.load()) {
                    m_read();
                    m_reads.fetch_add(1);
                }
            });
    }
    ~ReaderThreads() { Stop(); }
    void Stop()
    {
        m_done = true;
        for (std::thread& t : m_threads)
            if (t.joinable()) t.join();
    }
    int Reads() const { return m_reads.load(); }

private:
    std::function<void()> m_read;
    std::atomic<bool> m_done{false};
    std::atomic<int> m_reads{0};
    std::vector<std::thread> m_threads;
};

class ClassFilesTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_TRUE(g_CreateDirectory(g_GetConfigDirName()));
    }
    // Writes a configuration file; the text is UTF-8 and written as GBK.
    void WriteConfig(const char* name, const std::string& utf8) const { WriteConfigBytes(name, Gbk(utf8)); }
    void WriteConfigBytes(const char* name, const std::string& bytes) const
    {
        ASSERT_TRUE(CFileEx::WriteWholeFile(GetConfigXmlFileName(name), bytes.data(), static_cast<int>(bytes.size())));
    }
    std::string ConfigPath(const char* name) const { return PathIn(std::string("Config/") + name); }
};

}  // namespace classfiles
