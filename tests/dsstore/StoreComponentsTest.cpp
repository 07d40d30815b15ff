// The "fundamental" and "baselist" components and the dispatch by component name.
#include <memory>
#include <string>
#include <thread>

#include "DSInterface.h"
#include "DsStoreKit.h"
#include "MatrixResponseData.h"
#include "StoreComponents.h"
#include "support/Ref.h"

namespace {

// One set with one text column "v" holding `value`.
std::string Body(const char* value)
{
    CResultSetEncoder enc;
    enc.BeginSet();
    enc.AddColumn("v", CELL_TEXT);
    enc.BeginRow();
    enc.AddText(value);
    return BodyOf(enc);
}

std::string ValueOf(CMatrixResponseData* reply)
{
    // A missing reply becomes the text "<null>", so a failed comparison prints something readable
    // and does not crash. The value is copied out, so it may outlive the reply.
    return reply ? std::string(reply->GetMatrixData(0).GetCellDataString("v", 0).GetString()) : "<null>";
}

class StoreTest : public DsStoreTest {
protected:
    // Hands a reply of request `name` with ask data key `key` to the component of its configuration.
    void Deliver(TStoreComponents& r, const char* name, const char* key, const std::string& body)
    {
        // The request lives for this call; the component sees it through a plain pointer while
        // OnData runs.
        Ref<CDataServerDataBaseAsk> ask(NewConfiguredAsk(name));
        // Set before delivery, because the component files the reply under the request's name and
        // this key.
        ask->SetAskDataKey(key);
        for (CStoreComponent* c : r.components)
            if (c->GetName() == ask->GetConfigComponentName()) c->OnData(body.data(), int(body.size()), ask.get());
    }
};

TEST_F(StoreTest, ComponentsInTheirOrder)
{
    TStoreComponents r;
    // Asserted, since the indexing below needs three entries.
    ASSERT_EQ(r.components.size(), 3u);
    EXPECT_EQ(r.components[0]->GetName(), "fundamental");
    EXPECT_EQ(r.components[1]->GetName(), "baselist");
    EXPECT_EQ(r.components[2]->GetName(), "stock");
    // The named members and the list entries are the same objects, so a reply delivered through
    // the list can be read through the member.
    EXPECT_EQ(r.components[0], r.fundamental);
    EXPECT_EQ(r.components[1], r.baselist);
}

TEST_F(StoreTest, FundamentalKeepsTheNewestAndHoldersKeepTheirs)
{
    TStoreComponents r;
    Deliver(r, "Fund", "k", Body("first"));
    // The shared pointer gives the holder a share in the reply, so replacing it in the store
    // cannot delete it under the holder.
    std::shared_ptr<CMatrixResponseData> held = r.fundamental->GetMatrix("Fund", "k");
    ASSERT_TRUE(held);
    Deliver(r, "Fund", "k", Body("second"));
    EXPECT_EQ(ValueOf(r.fundamental->GetMatrix("Fund", "k").get()), "second");
    // The first reply was replaced in the store, and is still whole for the one holding it.
    EXPECT_EQ(ValueOf(held.get()), "first");
    EXPECT_TRUE(r.fundamental->FindMatrix("Fund", "k"));
    EXPECT_FALSE(r.fundamental->FindMatrix("Fund", "other"));
    EXPECT_FALSE(r.fundamental->FindMatrix("Other", "k"));
}

TEST_F(StoreTest, FundamentalKeepsItsReplyWhenAnEmptyOneComes)
{
    TStoreComponents r;
    Deliver(r, "Fund", "k", Body("kept"));
    // Three bodies that yield no data: no bytes at all, text that is no result set, and an
    // encoder's output without a set. None may push out "kept".
    Deliver(r, "Fund", "k", "");
    Deliver(r, "Fund", "k", "not a result set");
    CResultSetEncoder none;
    Deliver(r, "Fund", "k", BodyOf(none));
    EXPECT_EQ(ValueOf(r.fundamental->GetMatrix("Fund", "k").get()), "kept");
    r.fundamental->ClearMatrix("Fund", "k");
    EXPECT_FALSE(r.fundamental->FindMatrix("Fund", "k"));
    EXPECT_EQ(r.fundamental->GetMatrix("Fund", "k"), nullptr);
    r.fundamental->ClearMatrix("Fund", "k");  // nothing held: nothing happens
}

TEST_F(StoreTest, BaselistHandsRepliesOutOldestFirst)
{
    TStoreComponents r;
    Deliver(r, "AB", "k", Body("one"));
    Deliver(r, "AB", "k", Body("two"));
    Deliver(r, "AB", "k", "");  // empty: not queued
    // Each call takes the oldest reply off the queue and hands it to the caller, who returns it
    // through FreeMatrix. Two usable replies came, so the third call gives null.
    CMatrixResponseData* first = r.baselist->GetTopMatrix("AB", "k");
    CMatrixResponseData* second = r.baselist->GetTopMatrix("AB", "k");
    EXPECT_EQ(ValueOf(first), "one");
    EXPECT_EQ(ValueOf(second), "two");
    EXPECT_EQ(r.baselist->GetTopMatrix("AB", "k"), nullptr);
    r.baselist->FreeMatrix(first);
    // The pointer already dangles here, so the component can do no more than compare it with those
    // it still has handed out.
    r.baselist->FreeMatrix(first);  // freed once only
    r.baselist->FreeMatrix(nullptr);
    // `second` is still handed out: the component deletes it when it goes.
}

TEST_F(StoreTest, BaselistKeepsNameAndKeyApart)
{
    TStoreComponents r;
    // Joined without a separator, both pairs would read "ABC" and share one queue. The later reply
    // is fetched first: from a shared queue that call would return "AB+C".
    Deliver(r, "AB", "C", Body("AB+C"));
    Deliver(r, "A", "BC", Body("A+BC"));
    CMatrixResponseData* a = r.baselist->GetTopMatrix("A", "BC");
    EXPECT_EQ(ValueOf(a), "A+BC");
    EXPECT_EQ(r.baselist->GetTopMatrix("A", "BC"), nullptr);
    CMatrixResponseData* b = r.baselist->GetTopMatrix("AB", "C");
    EXPECT_EQ(ValueOf(b), "AB+C");
    r.baselist->FreeMatrix(a);
    r.baselist->FreeMatrix(b);
}

TEST_F(StoreTest, FreeMatrixLeavesAFundamentalReplyAlone)
{
    // CDSInterface works on the shared components, so a local TStoreComponents would not be seen
    // through it. What is stored here outlasts the test unless it is cleared, hence the
    // ClearMatrix at the end.
    Deliver(GetStoreComponents(), "Fund", "free", Body("stays"));
    std::shared_ptr<CMatrixResponseData> held = CDSInterface::GetMatrix("Fund", "free");
    // The reply belongs to shared pointers; deleting it here would lead to a second delete when
    // the last of them goes.
    CDSInterface::FreeMatrix(held.get());  // not handed out by baselist: nothing
    EXPECT_EQ(ValueOf(CDSInterface::GetMatrix("Fund", "free").get()), "stays");
    CDSInterface::ClearMatrix("Fund", "free");
}

TEST_F(StoreTest, ARequestsReplyReachesItsComponentThroughTheRequest)
{
    const std::string body = Body("routed");
    Ref<CDataServerDataBaseAsk> fund(NewConfiguredAsk("Fund"));
    fund->SetAskDataKey("route");
    // Nothing names the component here: the request finds it through its own configuration.
    fund->OnResponse(0, nullptr, 0, const_cast<char*>(body.data()), unsigned(body.size()));
    EXPECT_EQ(ValueOf(CDSInterface::GetMatrix("Fund", "route").get()), "routed");
    // Needed for the last checks too: with "routed" still stored, FindMatrix could not show that
    // the failed reply was dropped.
    CDSInterface::ClearMatrix("Fund", "route");

    Ref<CDataServerDataBaseAsk> list(NewConfiguredAsk("A"));
    list->SetAskDataKey("route");
    list->OnResponse(0, nullptr, 0, const_cast<char*>(body.data()), unsigned(body.size()));
    CMatrixResponseData* top = CDSInterface::GetTopMatrix("A", "route");
    EXPECT_EQ(ValueOf(top), "routed");
    CDSInterface::FreeMatrix(top);

    // A component name that no component has, and a failed reply: nothing is stored.
    Ref<CDataServerDataBaseAsk> nowhere(NewConfiguredAsk("Nowhere"));
    nowhere->SetAskDataKey("route");
    nowhere->OnResponse(0, nullptr, 0, const_cast<char*>(body.data()), unsigned(body.size()));
    // The same request and the same good body as before, so the result 3 is the one difference.
    fund->OnResponse(3, nullptr, 0, const_cast<char*>(body.data()), unsigned(body.size()));
    EXPECT_FALSE(CDSInterface::FindMatrix("Fund", "route"));
    EXPECT_FALSE(CDSInterface::FindMatrix("Nowhere", "route"));
}

TEST_F(StoreTest, ReadersWhileRepliesArrive)
{
    TStoreComponents r;
    const std::string a = Body("a"), b = Body("b");
    std::thread reader([&] {
        for (int i = 0; i < 2000; ++i) {
            // Null until the first reply is in. From then on the reader's share keeps the reply
            // whole while the writer replaces it.
            std::shared_ptr<CMatrixResponseData> m = r.fundamental->GetMatrix("Fund", "k");
            if (m) {
                const std::string v = ValueOf(m.get());
                EXPECT_TRUE(v == "a" || v == "b") << v;
            }
            // Takes at most one queued reply per round and returns it at once. Replies left over
            // when the reader ends stay with the component.
            if (CMatrixResponseData* top = r.baselist->GetTopMatrix("AB", "k")) r.baselist->FreeMatrix(top);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        Deliver(r, "Fund", "k", i % 2 ? a : b);
        Deliver(r, "AB", "k", a);
    }
    // The reader uses `r` by reference, so it has to finish before `r` is destroyed.
    reader.join();
}

}  // namespace
