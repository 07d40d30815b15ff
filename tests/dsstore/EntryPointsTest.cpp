// The data-server entry points called once, twice and in the host's order.
#include "DataServerAsk.h"
#include "DataServerChannel.h"
#include "DataServerData.h"
#include "DsStoreKit.h"
#include "SecurityBaseDataManager.h"
#include "support/FakeRequester.h"
#include "support/Ref.h"

namespace {

class EntryTest : public DsStoreTest {
protected:
    static int DataServerChannels()
    {
        int n = 0;
        CAskDispatcher::ForEachChannel([&n](CChannel* c) { n += dynamic_cast<CDataServerChannel*>(c) ? 1 : 0; });
        return n;
    }
    static CDataManagerBase* Slot0()
    {
        CDataManagerBase* m = AcquireDataServerManager(eSecurityBaseDataSlot);
        ReleaseDataServerManager(m);
        return m;
    }
};

TEST_F(EntryTest, TheChannelIsCreatedOnce)
{
    InitDataServerDataChannel();
    InitDataServerDataChannel();
    EXPECT_EQ(DataServerChannels(), 1);
    CAskDispatcher::ResetForTest();  // the dispatcher let it go: a new one is made
    EXPECT_EQ(DataServerChannels(), 0);
    InitDataServerDataChannel();
    EXPECT_EQ(DataServerChannels(), 1);
}

TEST_F(EntryTest, InitKeepsTheManagersItMadeAndFreeReleasesThemOnce)
{
    InitDataServerData();
    CDataManagerBase* first = Slot0();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(dynamic_cast<CSecurityBaseDataManager*>(first), nullptr);
    first->AddReference();  // the test's own, to watch the count
    EXPECT_EQ(first->GetReferenceCount(), 2);
    InitDataServerData();
    EXPECT_EQ(Slot0(), first);
    InitDataServerDataCommitManager();
    EXPECT_EQ(first->GetReferenceCount(), 3);  // the dispatcher's
    FreeDataServerData();
    EXPECT_EQ(Slot0(), nullptr);
    EXPECT_EQ(first->GetReferenceCount(), 1);  // the table's and the dispatcher's are gone
    FreeDataServerData();
    EXPECT_EQ(first->GetReferenceCount(), 1);
    first->Release();

    InitDataServerData();
    EXPECT_NE(Slot0(), nullptr);
}

TEST_F(EntryTest, AFreedManagerTakesNoMoreRequests)
{
    InitDataServerData();
    InitDataServerDataCommitManager();
    FakeRequester host;
    Ref<CSecurityBaseDataAsk> ask(new CSecurityBaseDataAsk);
    ask->InitFromAskConfig("SecurityMap");
    EXPECT_TRUE(host.CommitAsk(ask.get()));  // the security master's subscriber
    host.CancelAsk(ask.get());
    FreeDataServerData();
    EXPECT_FALSE(host.CommitAsk(ask.get()));  // no manager and no channel take it now
}

TEST_F(EntryTest, UserAndVersionReachRequestsConfiguredAfterwards)
{
    SetDataServerDataUser("13800000000");
    SetDataServerVersion("7.1");
    Ref<CDataServerDataBaseAsk> fund(NewConfiguredAsk("Fund"));
    EXPECT_EQ(fund->GetAskReqData(), "PhoneNum=13800000000;Version=7.1;");
    // The security master's request asks for neither.
    InitDataServerData();
    TDataServerManagerRef<CSecurityBaseDataManager> m(eSecurityBaseDataSlot);
    EXPECT_EQ(m->GetOwnRecord().m_pAsk ? static_cast<CDataServerDataBaseAsk*>(m->GetOwnRecord().m_pAsk)->GetAskReqData()
                                       : CString(),
              "md5=;");
}

}  // namespace
