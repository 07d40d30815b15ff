#include "support/TestRoot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "QuoteDataExport.h"
#include "util/util.h"
#include "vekdatabase/vekdatabase.h"

void TestRoot::SetUp()
{
    char pattern[] = "/tmp/quotedata-root-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    m_root = made;

    const char* home = std::getenv("QUOTEDATA_HOME");
    m_hadHome = home != nullptr;
    if (home)
        m_savedHome = home;
    setenv("QUOTEDATA_HOME", m_root.c_str(), 1);

    m_pClock = new ScopedManualClock();
    CAskDispatcher::ResetForTest();
    CQuoteDataManager::ResetForTest();

    m_logPath = m_root + "/test.log";
    m_hLog = Util_OpenLOG(m_logPath.c_str(), 1);
    ASSERT_NE(m_hLog, nullptr);
}

void TestRoot::TearDown()
{
    CAskDispatcher::ResetForTest();
    CQuoteDataManager::ResetForTest();
    Util_CloseLOG(m_hLog);
    m_hLog = nullptr;
    delete m_pClock;
    m_pClock = nullptr;
    PumpMessages();  // drops what the test left queued on this thread

    if (m_hadHome)
        setenv("QUOTEDATA_HOME", m_savedHome.c_str(), 1);
    else
        unsetenv("QUOTEDATA_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

void TestRoot::Start(TQuoteReportHook hook) { InitQuoteData(m_hLog, hook); }

void TestRoot::Stop() { FreeQuoteData(); }

void TestRoot::UseManualFramework() { CAskDispatcher::StartManual(); }

void TestRoot::ExitProcess() { CQuoteDataManager::ResetForTest(); }

bool TestRoot::IsDirectory(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string TestRoot::LogText() const
{
    std::ifstream in(m_logPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
