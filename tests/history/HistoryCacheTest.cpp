// The per-security caches: the buffer states across savers, save jobs,
// evictions and getters; reloads under eight racing readers; damaged files.

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "HistoryKit.h"
#include "QuoteDataType.h"
#include "vekutil/FileSeam.h"
#include "win/win.h"

// Drives the caches of one security through store, save, evict and reload, and checks memory,
// files and job counters along the way. A stored reply makes a buffer dirty and queues a save;
// saving writes the file and makes the buffer clean; eviction frees a clean buffer and refuses a
// dirty one; most getters then read the file back. The tests play the jobs themselves by calling
// the save and delete methods, with ManualClock supplying the idle time. Files go through CFileEx,
// so damaged bytes or a failing file system can be put underneath.
Bytes ReadFileBytes(const CString& path)
{
    int size = 0;
    char* raw = CFileEx::ReadWholeFile(path, size, nullptr);
    Bytes out(raw, raw + (raw ? size : 0));
    CFileEx::FreeReadData(raw);
    return out;
}

// A failed assertion leaves only this helper: it marks the test as failed, and the caller goes on
// with its next line.
void WriteFileBytes(const CString& path, const Bytes& bytes)
{
    ASSERT_TRUE(CFileEx::WriteWholeFile(path, bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

namespace {

// One kind of buffer, driven through the same life: a saver, the save job,
// the eviction and the getter that reloads.
struct CacheKind {
    const char* name;
    // Both kline and exrights count under KLine, so the queue does not identify a kind.
    EHistoryQueue queue;
    std::function<bool(CStockImpl&, int n)> store;    // a reply of n records
    std::function<int(CStockImpl&)> read;              // rows the getter hands out
    std::function<bool(CStockImpl&)> save;
    std::function<bool(CStockImpl&)> evict;
    std::function<bool(CStockImpl&)> inMemory;
    std::function<CString(CStockImpl&)> file;
    // Milliseconds on ManualClock; with 0 a clean buffer can go at once.
    uint32_t idleMs;                                   // what the eviction waits for
};

std::vector<CacheKind> Kinds()
{
    return {
        {"kline", EHistoryQueue::KLine,
         [](CStockImpl& s, int n) {
             // Replies merge with the bars held: an empty reply first clears them,
             // so each store replaces the series as it does for the other kinds.
             Bytes none = KLineReply(0x51, 0), r = KLineReply(0x51, n), q = KLineRequest(1);
             if (!s.SaveKLine(q.data(), none.data(), static_cast<int>(none.size()))) return false;
             // The empty reply has already done the work for n == 0. In the walk below, 5 bars
             // followed by 4 must leave 4; merging bars of the same days would leave 5.
             return n == 0 || s.SaveKLine(q.data(), r.data(), static_cast<int>(r.size()));
         },
         [](CStockImpl& s) {
             int n = 0;
             // The array is a copy owned by the caller, so it is freed here and only the count is
             // kept.
             delete[] s.GetKLineFromDisk(DAY, n);
             return n;
         },
         [](CStockImpl& s) { return s.SaveKLineCacheToFile(); }, [](CStockImpl& s) { return s.DeleteKLineCache(); },
         [](CStockImpl& s) { return s.GetKLineCache()->slots[DAY].data != nullptr; },
         [](CStockImpl& s) { return s.GetKLineFileName(DAY); }, 0},
        {"minute", EHistoryQueue::Minute,
         [](CStockImpl& s, int n) {
             Bytes r = MinuteReply(n);
             return s.SaveMinute(r.data(), static_cast<int>(r.size()));
         },
         [](CStockImpl& s) {
             CMinute m;
             s.GetMinute(0, 0, m);
             return m.GetMinuteDataSize();
         },
         [](CStockImpl& s) { return s.SaveMinuteCacheToFile(); }, [](CStockImpl& s) { return s.DeleteMinuteCache(); },
         [](CStockImpl& s) { return s.GetMinuteCache()->data1 != nullptr; },
         [](CStockImpl& s) { return s.GetMinuteFileName(); }, 0},
        {"trace", EHistoryQueue::Trace,
         [](CStockImpl& s, int n) {
             // A request with 0xFFFF goes with -1 in the getter and in the file name. A request
             // with a count, such as 50, fills part ticks instead, which have a file of their own
             // and are not reloaded.
             Bytes r = TraceReply(n), q = TraceRequest(0xFFFF);
             return s.SaveTrace4(q.data(), r.data(), static_cast<int>(r.size()));
         },
         [](CStockImpl& s) {
             CTraceEx t;
             s.GetTraceData(-1, t);
             return t.GetTraceDataSize();
         },
         [](CStockImpl& s) { return s.SaveTraceCacheToFile(); }, [](CStockImpl& s) { return s.DeleteTraceCache(); },
         [](CStockImpl& s) { return s.GetTraceCache()->data1 != nullptr; },
         [](CStockImpl& s) { return s.GetTraceFileName(-1); }, 10000},
        {"exrights", EHistoryQueue::KLine,
         [](CStockImpl& s, int n) {
             // The ex-rights buffer sits inside the K-line cache and its jobs go to the KLine
             // queue, but it is saved, evicted and filed separately from the bars.
             Bytes r = CQReply(n, 77), q = CQRequest(0);
             return s.SavePower(q.data(), r.data(), static_cast<int>(r.size()));
         },
         [](CStockImpl& s) {
             uint32_t sum = 0;
             CCQRecordEx cq;
             s.GetCQData(sum, DAY, cq);
             return cq.GetCQRecordDataSize();
         },
         [](CStockImpl& s) { return s.SaveCQRecordCacheToFile(); },
         [](CStockImpl& s) { return s.DeleteCQRecordCache(); },
         [](CStockImpl& s) { return s.GetKLineCache()->cq.data != nullptr; },
         [](CStockImpl& s) { return s.GetCQFileName(); }, 120000},
    };
}

}  // namespace

// absent -> dirty -> (evict refused) -> clean -> evicted (count kept) -> reloaded -> evicted.
TEST_F(HistoryTest, EveryCacheWalksTheBufferStates)
{
    for (const CacheKind& k : Kinds()) {
        SCOPED_TRACE(k.name);
        const int q = static_cast<int>(k.queue);
        // Two kinds share the KLine slot, so the counters are cleared for each kind and the counts
        // below start from zero.
        hooks.saves[q] = 0;
        hooks.deletes[q] = 0;

        // Absent: nothing to read, nothing to save or free.
        EXPECT_EQ(k.read(Stock()), 0);
        // Saving an absent buffer counts as success; the tests further down see false where a
        // write could not be made.
        EXPECT_TRUE(k.save(Stock()));

        ASSERT_TRUE(k.store(Stock(), 5));
        EXPECT_EQ(hooks.Saves(k.queue), 1);
        EXPECT_TRUE(k.inMemory(Stock()));
        // The idle time is let pass first, so that the refusal comes from the dirty state and not
        // from a buffer used too recently.
        ManualClock::Advance(k.idleMs);
        EXPECT_FALSE(k.evict(Stock())) << "a dirty buffer is the only copy";
        EXPECT_TRUE(k.inMemory(Stock()));
        // Storing a reply writes no file by itself; that waits for the save.
        EXPECT_EQ(CFileEx::GetFileLen(k.file(Stock())), 0);

        // A second reply before the save job: queued once.
        ASSERT_TRUE(k.store(Stock(), 4));
        // The first save is still pending and will write what the buffer holds by then, so the 4
        // records take the place of the 5 without a second job.
        EXPECT_EQ(hooks.Saves(k.queue), 1);

        ASSERT_TRUE(k.save(Stock()));
        // More than 16 means that records follow the 16-byte head.
        EXPECT_GT(CFileEx::GetFileLen(k.file(Stock())), 16);
        ManualClock::Advance(k.idleMs);
        EXPECT_TRUE(k.evict(Stock()));
        EXPECT_FALSE(k.inMemory(Stock()));

        // Evicted: the getter reloads from the file, the count from its length.
        EXPECT_EQ(k.read(Stock()), 4);
        EXPECT_TRUE(k.inMemory(Stock()));
        // A reload queues one eviction for the buffer it puts into memory.
        EXPECT_EQ(hooks.Deletes(k.queue), 1);
        EXPECT_EQ(k.read(Stock()), 4);
        EXPECT_EQ(hooks.Deletes(k.queue), 1) << "a buffer in memory is not queued again";

        // An empty reply empties the buffer and the next save deletes the file.
        ASSERT_TRUE(k.store(Stock(), 0));
        // Leaving the old file would let a later reload bring its 4 records back. The walk ends as
        // it began, with no rows and no file.
        ASSERT_TRUE(k.save(Stock()));
        EXPECT_EQ(CFileEx::GetFileLen(k.file(Stock())), 0);
        EXPECT_EQ(k.read(Stock()), 0);
    }
}

// The count and the version head must be available without the bars in memory. The count is asked
// for on both sides of the version call, to show that this call does not lose it.
TEST_F(HistoryTest, EvictionKeepsTheCountsForTheKLineManager)
{
    Bytes r = KLineReply(0x51, 6, 20240102), q = KLineRequest(1);
    ASSERT_TRUE(Stock().SaveKLine(q.data(), r.data(), static_cast<int>(r.size())));
    ASSERT_TRUE(Stock().SaveKLineCacheToFile());
    ASSERT_TRUE(Stock().DeleteKLineCache());
    EXPECT_EQ(Stock().GetKLineDataCount(DAY), 6);
    TVersionHead head;
    Stock().GetKLineDataVersion(DAY, head);
    // Six bars on consecutive days, so the last date is the first plus 5. The leading 1002 is the
    // version the day file is written with.
    EXPECT_EQ(head, TVersionHead(1002, 0, 20240102, 20240107));
    EXPECT_EQ(Stock().GetKLineDataCount(DAY), 6);

    // A refusing policy keeps the buffer and says so.
    int n = 0;
    // Brings the evicted bars back, since a refusal can only be seen with a buffer in memory. The
    // returned copy is not needed.
    delete[] Stock().GetKLineFromDisk(DAY, n);
    hooks.refuse = true;
    EXPECT_FALSE(Stock().DeleteKLineCache());
    EXPECT_NE(Stock().GetKLineCache()->slots[DAY].data, nullptr);
}

TEST_F(HistoryTest, EvictedPeriodWithAnotherFileVersionIsForgotten)
{
    Bytes r = KLineReply(0x51, 3), q = KLineRequest(1);
    ASSERT_TRUE(Stock().SaveKLine(q.data(), r.data(), static_cast<int>(r.size())));
    ASSERT_TRUE(Stock().SaveKLineCacheToFile());
    ASSERT_TRUE(Stock().DeleteKLineCache());
    Bytes file = ReadFileBytes(Stock().GetKLineFileName(DAY));
    const uint32_t old = 1001;
    // The version fills the first 4 bytes of the file, so the records stay intact and only this
    // number differs from the expected 1002.
    std::memcpy(file.data(), &old, 4);
    WriteFileBytes(Stock().GetKLineFileName(DAY), file);

    // Filled with nines, so that the default head below must have been written by the call. Until
    // then the evicted period still had its count of 3.
    TVersionHead head(9, 9, 9, 9);
    Stock().GetKLineDataVersion(DAY, head);
    EXPECT_EQ(head, TVersionHead());
    EXPECT_EQ(Stock().GetKLineDataCount(DAY), 0);
}

// Files that are short, cut inside a record or of another version: the
// getter gives no rows (and never reads past what it got); the count goes to 0.
TEST_F(HistoryTest, DamagedKLineFilesAreRefused)
{
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    // The day file begins with 1002, whose low byte is 0xEA; putting 0xE9 there makes it 1001 and
    // leaves the rest whole. Three bars take 16 + 3 * 44 = 148 bytes, so the cut inside a record
    // leaves 147.
    const Case cases[] = {
        {"shorter than the head", [](Bytes& b) { b.resize(10); }},
        {"cut inside a record", [](Bytes& b) { b.resize(b.size() - 1); }},
        {"another version", [](Bytes& b) { b[0] = 0xE9; }},
        {"head only of another version", [](Bytes& b) { b.resize(16); b[0] = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes r = KLineReply(0x51, 3), q = KLineRequest(1);
        ASSERT_TRUE(Stock().SaveKLine(q.data(), r.data(), static_cast<int>(r.size())));
        ASSERT_TRUE(Stock().SaveKLineCacheToFile());
        // Without the eviction the getters would answer from memory and not meet the damaged file.
        ASSERT_TRUE(Stock().DeleteKLineCache());
        Bytes file = ReadFileBytes(Stock().GetKLineFileName(DAY));
        c.damage(file);
        WriteFileBytes(Stock().GetKLineFileName(DAY), file);

        // Starts at -1, so the getter itself must write the 0. The count survives the eviction as
        // 3, so the refusal has to come from the file and not from a series known to be empty.
        int n = -1;
        EXPECT_EQ(Stock().GetKLineTailFromDisk(DAY, 2, n), nullptr);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(Stock().GetKLineFromDisk(DAY, n), nullptr);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(Stock().GetKLineDataCount(DAY), 0);
    }
}

TEST_F(HistoryTest, DamagedTickAndExRightsFilesGiveNoRows)
{
    Bytes r = TraceReply(3), q = TraceRequest(0xFFFF);
    ASSERT_TRUE(Stock().SaveTrace4(q.data(), r.data(), static_cast<int>(r.size())));
    ASSERT_TRUE(Stock().SaveTraceCacheToFile());
    ManualClock::Advance(10000);
    ASSERT_TRUE(Stock().DeleteTraceCache());
    Bytes file = ReadFileBytes(Stock().GetTraceFileName(-1));
    file.resize(file.size() - 20);
    WriteFileBytes(Stock().GetTraceFileName(-1), file);
    CTraceEx ticks;
    // The getter answers true even for damaged ticks; the missing rows show only in the size, so a
    // caller has to look at that.
    EXPECT_TRUE(Stock().GetTraceData(-1, ticks));
    EXPECT_EQ(ticks.GetTraceDataSize(), 0);

    // An ex-rights file of version 1004 cut inside a record: nothing taken.
    Bytes cq = CQReply(2, 5), cqq = CQRequest(0);
    // Leaves out the first 9 bytes of the reply, which do not belong in the file body, and 100
    // bytes at the end. The version head is passed separately to the write.
    Bytes body(cq.begin() + 9, cq.end() - 100);
    TVersionHead head(1004, 5, 0, 0);
    ASSERT_TRUE(CFileEx::WriteWholeFile(Stock().GetCQFileName(), body.data(), static_cast<int>(body.size()), &head));
    // Starts at 1, so the 0 below shows that a refused file also clears the sum.
    uint32_t sum = 1;
    EXPECT_FALSE(Stock().GetCQCheckSum(sum));
    EXPECT_EQ(sum, 0u);
}

// Ticks asked for by a count are saved to a file, but the getter does not read them back after an
// eviction. The zero deletes at the end follow from this: a reload queues an eviction, and here
// none takes place.
TEST_F(HistoryTest, PartTicksAreNeverReloaded)
{
    Bytes r = TraceReply(4), q = TraceRequest(50);
    ASSERT_TRUE(Stock().SaveTrace4(q.data(), r.data(), static_cast<int>(r.size())));
    CTraceEx ticks;
    ASSERT_TRUE(Stock().GetTraceData(50, ticks));
    EXPECT_EQ(ticks.GetTraceDataSize(), 4);
    EXPECT_EQ(ticks[3].m_fVolumeLessA, 40.0f - 1.0f);
    EXPECT_EQ(ticks[0].m_Time, CSmartTime(kTestMarketDate, 93000));
    ASSERT_TRUE(Stock().SaveTraceCacheToFile());
    // Shows that the file is there with records, so the empty answer after the eviction cannot be
    // put down to a missing file.
    EXPECT_GT(CFileEx::GetFileLen(Stock().GetTraceFileName(0)), 16);
    ManualClock::Advance(10000);
    ASSERT_TRUE(Stock().DeleteTraceCache());
    ASSERT_TRUE(Stock().GetTraceData(50, ticks));
    EXPECT_EQ(ticks.GetTraceDataSize(), 0);
    EXPECT_EQ(hooks.Deletes(EHistoryQueue::Trace), 0);
}

// Eight readers find the same evicted buffer: one reload, one buffer, every
// reader gets all records.
TEST_F(HistoryTest, ReloadRacedByEightReadersInstallsOneBuffer)
{
    Bytes r = KLineReply(0x51, 200), q = KLineRequest(1);
    ASSERT_TRUE(Stock().SaveKLine(q.data(), r.data(), static_cast<int>(r.size())));
    ASSERT_TRUE(Stock().SaveKLineCacheToFile());
    // Later rounds need no new save: a buffer reloaded from the file is clean and can be evicted
    // straight away. Repeating the race gives other timings a chance to occur.
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(Stock().DeleteKLineCache());
        hooks.deletes[static_cast<int>(EHistoryQueue::KLine)] = 0;
        std::atomic<int> go{0};
        std::atomic<int> full{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 8; ++t)
            readers.emplace_back([&] {
                // Holds the threads at the start, so that they meet the evicted buffer together
                // and not one after another.
                while (go.load() == 0) {
                }
                int n = 0;
                TKLineRecord* bars = Stock().GetKLineFromDisk(DAY, n);
                // The last bar is checked as well as the count, since a reader of a half-filled
                // buffer could still report 200. The closes rise by 1 from 10, so bar 199 has 209.
                if (n == 200 && bars && bars[199].m_fClose == 10.0f + 199) ++full;
                delete[] bars;
            });
        go = 1;
        for (std::thread& t : readers) t.join();
        EXPECT_EQ(full.load(), 8);
        // Installing a buffer queues its eviction, so one job for eight readers means that one
        // reload was installed.
        EXPECT_EQ(hooks.Deletes(EHistoryQueue::KLine), 1);
    }
}

// A save whose atomic write fails keeps the buffer dirty (so it is not
// evicted) and leaves the old file as it was.
TEST_F(HistoryTest, FailedWriteKeepsTheBufferDirtyAndTheOldFileWhole)
{
    // Two bars first, which give a file of 16 + 2 * 44 = 104 bytes that must survive the failed
    // save.
    Bytes r = KLineReply(0x51, 2), q = KLineRequest(1);
    ASSERT_TRUE(Stock().SaveKLine(q.data(), r.data(), static_cast<int>(r.size())));
    ASSERT_TRUE(Stock().SaveKLineCacheToFile());
    const Bytes before = ReadFileBytes(Stock().GetKLineFileName(DAY));

    Bytes r2 = KLineReply(0x51, 50);
    ASSERT_TRUE(Stock().SaveKLine(q.data(), r2.data(), static_cast<int>(r2.size())));
    bool saved;
    {
        CFaultFileSystem full;
        // Fifty bars need 16 + 50 * 44 = 2216 bytes, more than the 1024 allowed here.
        full.SetDiskFull(1024);  // the new file does not fit
        // Ends with the block, so that the checks and the retry below use the real file system.
        ScopedFileSystem use(full);
        saved = Stock().SaveKLineCacheToFile();
    }

    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadFileBytes(Stock().GetKLineFileName(DAY)), before);
    EXPECT_FALSE(Stock().DeleteKLineCache());
    EXPECT_EQ(Stock().GetKLineDataCount(DAY), 50);
    // No new reply is stored in between: the retry has something to write because the buffer
    // stayed dirty.
    ASSERT_TRUE(Stock().SaveKLineCacheToFile());
    EXPECT_EQ(CFileEx::GetFileLen(Stock().GetKLineFileName(DAY)), 16 + 50 * 44);
}

// A reload hands the caller an array of its own: what the caller does to it
// never reaches the cache installed from the same read (also when the file
// comes in pieces that cross from the head into the records).
TEST_F(HistoryTest, ReloadedBarsAreTheCallersOwnCopy)
{
    Bytes r = KLineReply(0x51, 40), q = KLineRequest(1);
    ASSERT_TRUE(Stock().SaveKLine(q.data(), r.data(), static_cast<int>(r.size())));
    ASSERT_TRUE(Stock().SaveKLineCacheToFile());
    // With 7 bytes at a time the third piece covers bytes 14 to 20, two of the head and five of
    // the first record. A reader that took one short read for the whole file would lose the rest.
    for (size_t chunk : {size_t(0), size_t(7)}) {
        SCOPED_TRACE(chunk);
        // The second pass needs no save before this, because the buffer left by the first pass was
        // reloaded and is clean.
        ASSERT_TRUE(Stock().DeleteKLineCache());
        CFaultFileSystem pieces;
        pieces.SetShortReads(chunk);
        ScopedFileSystem use(pieces);
        int n = 0;
        std::unique_ptr<TKLineRecord[]> first(Stock().GetKLineFromDisk(DAY, n));
        ASSERT_EQ(n, 40);
        ASSERT_NE(Stock().GetKLineCache()->slots[DAY].data, nullptr);
        EXPECT_NE(Stock().GetKLineCache()->slots[DAY].data.get(), first.get());
        EXPECT_EQ(first[0].m_fClose, 10.0f);
        EXPECT_EQ(first[39].m_fClose, 49.0f);
        // Spoils the first caller's array. If the cache shared it, the getter below would hand out
        // -1 instead of 10 and 49.
        for (int i = 0; i < n; ++i) first[i].m_fClose = -1;
        std::unique_ptr<TKLineRecord[]> again(Stock().GetKLineFromDisk(DAY, n));
        ASSERT_EQ(n, 40);
        EXPECT_EQ(again[0].m_fClose, 10.0f);
        EXPECT_EQ(again[39].m_fClose, 49.0f);
        // Compares the 40 bars byte by byte, so that fields other than the close are covered too.
        EXPECT_EQ(std::memcmp(again.get(), Stock().GetKLineCache()->slots[DAY].data.get(), 40 * sizeof(TKLineRecord)), 0);
    }
}

TEST_F(HistoryTest, TailAndTraceBarsComeFromMemoryOrTheFile)
{
    Bytes r = KLineReply(0x51, 10), q = KLineRequest(1);
    ASSERT_TRUE(Stock().SaveKLine(q.data(), r.data(), static_cast<int>(r.size())));
    // Memory comes first: that pass reads a buffer not yet saved. The second pass has to save
    // before it evicts, or the eviction would be refused and no file would exist.
    for (bool evicted : {false, true}) {
        SCOPED_TRACE(evicted ? "evicted" : "in memory");
        if (evicted) {
            ASSERT_TRUE(Stock().SaveKLineCacheToFile());
            ASSERT_TRUE(Stock().DeleteKLineCache());
        }
        int n = 0;
        // The ten bars close at 10 to 19, so the last three are 17, 18 and 19, oldest first.
        // Asking for 300 further down gives the 10 there are, so n and not the requested number
        // bounds the array.
        TKLineRecord* tail = Stock().GetKLineTailFromDisk(DAY, 3, n);
        ASSERT_EQ(n, 3);
        EXPECT_EQ(tail[0].m_fClose, 17.0f);
        EXPECT_EQ(tail[2].m_fClose, 19.0f);
        delete[] tail;
        tail = Stock().GetKLineTailFromDisk(DAY, 300, n);
        EXPECT_EQ(n, 10);
        delete[] tail;
    }
    EXPECT_EQ(Stock().GetKLineCache()->slots[DAY].data, nullptr) << "the tail read leaves the cache alone";

    Bytes t = TraceReply(3), tq = TraceRequest(0xFFFF);
    ASSERT_TRUE(Stock().SaveTrace4(tq.data(), t.data(), static_cast<int>(t.size())));
    int n = 0;
    float last = 0;
    // Builds one bar for each tick. A bar has its own volume of 10, while last comes back as 30,
    // the total of the three. The array is the caller's to delete.
    TKLineRecord* bars = Stock().GetTraceKLineFromDisk(n, last);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(bars[0].m_fVolume, 10.0f);
    EXPECT_EQ(bars[2].m_fVolume, 10.0f);
    EXPECT_EQ(bars[2].m_fAmount, 100.0f);
    EXPECT_EQ(bars[2].m_dwCount, 1u);
    EXPECT_EQ(bars[1].m_fHigh, 11.0f);
    EXPECT_EQ(last, 30.0f);
    delete[] bars;
}

TEST_F(HistoryTest, AStockWithoutMarketHasNoFiles)
{
    // Built outside a market, so there is no folder to base a name on. The getters below answer
    // with an empty string, which a caller has to treat as having no file.
    CStockImpl loose;
    EXPECT_TRUE(loose.GetMinuteFileName().IsEmpty());
    EXPECT_TRUE(loose.GetKLineFileName(DAY).IsEmpty());
    EXPECT_TRUE(loose.GetCQFileName().IsEmpty());
    EXPECT_TRUE(loose.GetTraceFileName(-1).IsEmpty());
    EXPECT_TRUE(loose.GetProfileFileName().IsEmpty());
    TKLineRecord* none = nullptr;
    TKLineRecord* bars = new TKLineRecord[1]();
    // Takes the bars over: the pointer is passed by reference and comes back null, so the array is
    // not deleted here.
    loose.SaveKLineData(DAY, bars, 1);
    EXPECT_EQ(bars, nullptr);
    EXPECT_FALSE(loose.SaveKLineCacheToFile()) << "nowhere to write: the buffer stays dirty";
    EXPECT_FALSE(loose.DeleteKLineCache());
    (void)none;
}

TEST_F(HistoryTest, FileNamesFollowTheMarketFolders)
{
    const CString dir = m_pMarket->GetMarketDir();
    EXPECT_EQ(Stock().GetMinuteFileName(), dir + "\\Minute\\600000.dat");
    EXPECT_EQ(Stock().GetMinuteExtFileName(), dir + "\\Minute\\600000.ext");
    EXPECT_EQ(Stock().GetTraceFileName(-1), dir + "\\Tick\\600000.dat");
    // A count gives a second name and -1 the plain one, so saving part ticks does not overwrite
    // the full ticks of the same stock.
    EXPECT_EQ(Stock().GetTraceFileName(100), dir + "\\Tick\\600000Mini.dat");
    EXPECT_EQ(Stock().GetMatchTraceFileName(), dir + "\\MatchTick\\600000.dat");
    EXPECT_EQ(Stock().GetCloseMatchTraceFileName(), dir + "\\CloseMatchTick\\600000.dat");
    EXPECT_EQ(Stock().GetCQFileName(), dir + "\\ExRight\\600000.dat");
    EXPECT_EQ(Stock().GetFinanceFileName(), dir + "\\Finance\\600000.dat");
    EXPECT_EQ(Stock().GetKLineFileName(DAY), m_pMarket->GetKLineDir(DAY) + "\\600000.dat");
    // Neither 0 nor 16 is a period with a file, and the empty name tells the caller so.
    EXPECT_TRUE(Stock().GetKLineFileName(0).IsEmpty());
    EXPECT_TRUE(Stock().GetKLineFileName(16).IsEmpty());
}

TEST(HistoryRecords, FileVersionTable)
{
    const uint32_t expected[] = {1002, 1004, 1002, 1001, 1000, 1003, 1000, 1018,
                                 1001, 1002, 1043, 1044, 1000, 1001, 1044};
    // A reload compares the version in the file with the expected one, so changing a number for a
    // period makes its saved files count as another version, and their bars are refused.
    for (int k = 0; k < 15; ++k) EXPECT_EQ(KLineCacheFileVersion(k), expected[k]) << k;
    // The indexes just outside 0 to 14 give 0, which no entry of the table uses, so it cannot be
    // mistaken for a valid version.
    EXPECT_EQ(KLineCacheFileVersion(-1), 0u);
    EXPECT_EQ(KLineCacheFileVersion(15), 0u);
}
