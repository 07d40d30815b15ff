/*
 * Swaps process-wide state for a test's own and puts it back. SetUp makes the folder and names it
 * in QUOTEDATA_HOME before it resets the singletons and opens the log whose handle Start passes
 * on. TearDown resets the singletons again while log and clock still exist, and removes the folder
 * last.
 */
#include "support/TestRoot.h"

#include <cstdlib>

#include <sys/stat.h>

#include "QuoteDataExport.h"
#include "util/util.h"
#include "vekdatabase/vekdatabase.h"

void TestRoot::SetUp()
{
    m_pRootDir = std::make_unique<TempDir>("quotedata-root");
    m_root = m_pRootDir->path();

    const char* home = std::getenv("QUOTEDATA_HOME");
    // Kept apart from the value, so that a variable set to empty is restored as empty and not
    // unset.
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
    // The log lies inside the folder, so it is closed before the folder goes.
    Util_CloseLOG(m_hLog);
    m_hLog = nullptr;
    delete m_pClock;
    m_pClock = nullptr;
    PumpMessages();  // drops what the test left queued on this thread

    if (m_hadHome)
        setenv("QUOTEDATA_HOME", m_savedHome.c_str(), 1);
    else
        unsetenv("QUOTEDATA_HOME");
    m_pRootDir.reset();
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
    return ReadWhole(m_logPath);
}
