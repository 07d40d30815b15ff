// The pool jobs that turn a market-init reply into a queued market.
#include <filesystem>

#include "ManagerKit.h"

namespace {

struct InitJobCase {
    const char* name;
    TPoolJobFunc job;
    bool brief;
};

std::string ReadText(const CString& path)
{
    std::ifstream in(NativePath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void RunInitJob(TPoolJobFunc fn, uint8_t market, const std::string& text)
{
    TFileSaveJob* job = NewFileSaveJob(market, CString(), text.data(), static_cast<int32_t>(text.size()), FILETIME{});
    ASSERT_NE(job, nullptr);
    RunOnPool(fn, job, &DeleteFileSaveJobCallback);  // inline: the pool does not run
}

TEST_F(ManagerTest, InitJobsWriteTheDocumentBuildSaveAndQueue)
{
    const InitJobCase cases[] = {
        {"full", &BuildMarketFromInitXmlJob, false},
        {"brief", &BuildMarketFromBriefInitXmlJob, true},
    };
    CMarketManager* mm = Manager();
    for (const InitJobCase& c : cases) {
        SCOPED_TRACE(c.name);
        MarketPtr probe(CreateMarketImpl(1));
        const CString doc = c.brief ? probe->GetBriefInitXmlPath() : probe->GetInitXmlPath();
        CFileEx::DeleteFileA(probe->GetMarketFilePath());

        RunInitJob(c.job, 1, "20240110");
        EXPECT_EQ(ReadText(doc), "20240110");
        ASSERT_EQ(mm->GetQueuedMarketCount(), 1);
        ASSERT_TRUE(mm->InstallQueuedMarket());
        MarketPtr m = Installed(mm, 1);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->m_nSource, 1);
        EXPECT_EQ(m->m_nDate, 20240110);
        EXPECT_EQ(CFileEx::GetVersion(probe->GetMarketFilePath()).m_nVersion, 1044u);  // saved

        // A document the builder refuses queues nothing.
        RunInitJob(c.job, 1, "not a market");
        EXPECT_EQ(mm->GetQueuedMarketCount(), 0);
        mm->Free();
    }
}

TEST_F(ManagerTest, InitJobsIgnoreIdsOutsideTheTableAndUnwritableDocuments)
{
    CMarketManager* mm = Manager();
    RunInitJob(&BuildMarketFromInitXmlJob, 127, "20240110");
    RunInitJob(&BuildMarketFromInitXmlJob, 2, "20240110");  // no variant
    EXPECT_EQ(mm->GetQueuedMarketCount(), 0);

    EXPECT_EQ(g_ops.initBuilds, 0);

    // A document that cannot be written is not built (what is on disk is older).
    MarketPtr probe(CreateMarketImpl(1));
    std::filesystem::create_directory(NativePath(probe->GetInitXmlPath()));  // a folder in its place
    RunInitJob(&BuildMarketFromInitXmlJob, 1, "20240110");
    EXPECT_EQ(g_ops.initBuilds, 0);
    EXPECT_EQ(mm->GetQueuedMarketCount(), 0);
}

}  // namespace
