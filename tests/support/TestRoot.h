// Test fixture for everything that runs the quote side's lifecycle.
//
// Each test gets:
//   - a fresh, empty data root in a temporary folder, named by QUOTEDATA_HOME
//     (the previous value is restored afterwards) and removed at the end;
//   - the manual clock of platform/win (advance it with AdvanceAndPump);
//   - a fresh root table: the table is reset before and after the test, so
//     every test starts as a new process would;
//   - a fresh request framework (CAskDispatcher::ResetForTest before and after).
// Start() and Stop() run InitQuoteData and FreeQuoteData with a log file of the
// test's own (LogText() reads it back); ExitProcess() runs the table's exit
// routine as process exit would. InitQuoteData starts the request framework's
// thread; a test that drives the framework by hand calls UseManualFramework()
// before Start() (the framework then runs only when this thread pumps).
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "QuoteDataManager.h"
#include "support/TempDir.h"
#include "win/win.h"

class TestRoot : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // InitQuoteData with the test's log handle and the given hook.
    void Start(TQuoteReportHook hook = nullptr);
    // FreeQuoteData.
    void Stop();
    // Makes this thread the request framework's thread (CAskDispatcher::StartManual).
    void UseManualFramework();
    // The table's exit routine, then a fresh table for whatever follows.
    void ExitProcess();

    // The data root and a path below it ("SysData", "Config/QuoteEx.dat", ...).
    const std::string& DataRoot() const { return m_root; }
    std::string PathIn(const std::string& relative) const { return m_root + "/" + relative; }
    static bool IsDirectory(const std::string& path);

    void* LogHandle() const { return m_hLog; }
    // Everything written to the test's log so far.
    std::string LogText() const;

private:
    std::unique_ptr<TempDir> m_pRootDir;
    std::string m_root;
    std::string m_logPath;
    std::string m_savedHome;
    bool m_hadHome = false;
    void* m_hLog = nullptr;
    ScopedManualClock* m_pClock = nullptr;
};
