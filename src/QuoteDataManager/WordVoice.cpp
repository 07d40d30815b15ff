/*
 * Turns GBK text into pinyin initials by looking characters up in two tables that all callers
 * share. FindPyjc writes one line of initials straight from the sorted single-reading table.
 * MakeMultiPinyinString gives each character a slot of possible letters, asking the
 * several-reading table first and falling back to FindPyjc, then has GetAllMulPinyinResult expand
 * the slots into a matrix of spellings. Both tables load inside the lookups, so callers need no
 * set-up call, and a failed load simply yields no letters.
 */
#include "WordVoice.h"

#include <tinyxml.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "vekutil/FileSeam.h"
#include "vekutil/vekutil.h"

namespace {

// "PY.DAT", used in place: the file's bytes as records.
struct TPyTable {
    // Held shared for a whole walk, because FindWord returns pointers into data; loading and
    // releasing take it exclusively.
    std::shared_mutex lock;
    char* data = nullptr;  // CFileEx::ReadWholeFile buffer; null: not loaded
    int count = 0;
};

TPyTable& PyTable()
{
    static TPyTable table;
    return table;
}

// "MultiPinyin.xml": written once under the mutex, then only read.
struct TMulTable {
    std::mutex lock;
    // Set only after records is complete, so a thread that reads true with acquire order may use
    // records without the mutex.
    std::atomic<bool> loaded{false};
    std::vector<TWordVoice> records;
};

TMulTable& MulTable()
{
    static TMulTable table;
    return table;
}

// Loads "PY.DAT" when it is not loaded; the caller holds the unique lock.
void LoadPyTable(TPyTable& t)
{
    // A thread that waited for the unique lock may find that another one has loaded the table
    // meanwhile.
    if (t.data != nullptr)
        return;
    int nSize = 0;
    char* pData = CFileEx::ReadWholeFile(GetConfigXmlFileName("PY.DAT"), nSize);
    if (pData == nullptr)
        return;
    // Integer division drops a partial record at the end: 25 bytes give 2 records of 10. With no
    // whole record the buffer is freed and data stays null, so a non-null data implies count >= 1.
    const int nCount = nSize / static_cast<int>(sizeof(TWordVoice));
    if (nCount <= 0) {
        CFileEx::FreeReadData(pData);
        return;
    }
    t.data = pData;
    t.count = nCount;
}

const TWordVoice* FindWord(const TPyTable& t, uint16_t word)
{
    // Compare looks at word alone, so the key's pinyin can stay empty. The search needs t.data to
    // be loaded and sorted by word.
    TWordVoice key{};
    key.word = word;
    return static_cast<const TWordVoice*>(
        std::bsearch(&key, t.data, static_cast<size_t>(t.count), sizeof(TWordVoice), &TWordVoice::Compare));
}

// The walk of FindPyjc over a loaded table.
void WalkPyjc(const TPyTable& t, const unsigned char* p, int length, char* out)
{
    // Each step consumes one or two bytes and writes at most one letter, so n never passes i and
    // length + 1 bytes are enough for out.
    int n = 0;
    int i = 0;
    while (i < length) {
        const unsigned char c = p[i];
        uint16_t word = 0;
        if (c >= 0x80) {
            // A lead byte without a usable second byte ends the walk; the initials found so far
            // are kept and terminated below.
            if (i + 1 >= length || p[i + 1] < 0x40)
                break;
            // The bytes D6 D0 give 214 + 256 * 208 = 53462, the same byte order as the table's
            // word.
            word = static_cast<uint16_t>(c + 256 * p[i + 1]);
            i += 2;
        } else {
            ++i;
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
                out[n++] = static_cast<char>(c);
                continue;
            }
            // Other ASCII characters, such as spaces or punctuation, are looked up too and are
            // skipped when the table has no reading for them.
            word = c;
        }
        const TWordVoice* pFound = FindWord(t, word);
        if (pFound != nullptr && pFound->pinyin[0] != '\0')
            out[n++] = pFound->pinyin[0];
    }
    out[n] = '\0';
}

// Appends one record per reading run of lowercase letters, runs cut into
// pieces of at most 7 letters.
void AppendReadings(uint16_t word, const char* pinyin, std::vector<TWordVoice>& out)
{
    TWordVoice rec{};
    rec.word = word;
    int n = 0;
    // Ends the current run and does nothing when it is empty, so repeated separators add no
    // records. "zhong,chong" gives two records; a run of nine letters gives one of 7 and one of 2.
    auto flush = [&] {
        if (n > 0) {
            rec.pinyin[n] = '\0';
            out.push_back(rec);
            std::memset(rec.pinyin, 0, sizeof(rec.pinyin));
            n = 0;
        }
    };
    for (const char* q = pinyin; *q != '\0'; ++q) {
        if (*q >= 'a' && *q <= 'z') {
            // Index 7 is reserved for the terminator, so a full piece must go out before the next
            // letter is stored.
            if (n == TWordVoice::kMaxSlotInitials)
                flush();
            rec.pinyin[n++] = *q;
        } else {
            flush();
        }
    }
    // The last run has no separator after it to trigger this.
    flush();
}

}  // namespace

int TWordVoice::Compare(const void* a, const void* b)
{
    const uint16_t wa = static_cast<const TWordVoice*>(a)->word;
    const uint16_t wb = static_cast<const TWordVoice*>(b)->word;
    return wa < wb ? -1 : (wa > wb ? 1 : 0);
}

bool TWordVoice::SortCompare(const TWordVoice& a, const TWordVoice& b)
{
    // Pinyin takes no part in the order, so readings of one word compare equal: stable_sort keeps
    // them in file order and equal_range finds them as one block.
    return a.word < b.word;
}

void TWordVoice::FindPyjc(const char* text, int length, char* out)
{
    if (out == nullptr)
        return;
    out[0] = '\0';
    TPyTable& t = PyTable();
    {
        // Common path: concurrent lookups share the lock. The scope must end before the load
        // below, since a shared_mutex cannot be upgraded from shared to unique.
        std::shared_lock<std::shared_mutex> read(t.lock);
        if (t.data != nullptr) {
            if (text != nullptr && length >= 1)
                WalkPyjc(t, reinterpret_cast<const unsigned char*>(text), length, out);
            return;
        }
    }
    {
        std::unique_lock<std::shared_mutex> write(t.lock);
        LoadPyTable(t);
    }
    // The table is tested again because the load may have failed, or DestroyWordVoid may have run
    // between the two locks; out then stays an empty string.
    std::shared_lock<std::shared_mutex> read(t.lock);
    if (t.data != nullptr && text != nullptr && length >= 1)
        WalkPyjc(t, reinterpret_cast<const unsigned char*>(text), length, out);
}

void TWordVoice::DestroyWordVoid()
{
    TPyTable& t = PyTable();
    std::unique_lock<std::shared_mutex> write(t.lock);
    if (t.data != nullptr)
        CFileEx::FreeReadData(t.data);
    t.data = nullptr;
    t.count = 0;
}

void TWordVoice::LoadMulPinyin()
{
    TMulTable& t = MulTable();
    if (t.loaded.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> guard(t.lock);
    // Repeats the test under the mutex, as another thread may have finished loading while this one
    // waited.
    if (t.loaded.load(std::memory_order_relaxed))
        return;
    TiXmlDocument doc;
    if (!LoadXmlDocument(doc, GetConfigXmlFileName("MultiPinyin.xml")))
        return;
    const TiXmlElement* pRoot = doc.RootElement();
    const TiXmlElement* pList = pRoot != nullptr ? pRoot->FirstChildElement("MultiPinyin") : nullptr;
    if (pList == nullptr)
        return;
    std::vector<TWordVoice> records;
    for (const TiXmlElement* e = pList->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        const char* pszWord = e->Attribute("Word");
        const char* pszPinyin = e->Attribute("Pinyin");
        if (pszWord == nullptr || pszPinyin == nullptr || pszWord[0] == '\0' || pszWord[1] == '\0')
            continue;  // a word needs two bytes
        const auto* w = reinterpret_cast<const unsigned char*>(pszWord);
        AppendReadings(static_cast<uint16_t>(w[0] + 256 * w[1]), pszPinyin, records);
    }
    // Leaves loaded false, so the next lookup parses the file again.
    if (records.empty())
        return;
    std::stable_sort(records.begin(), records.end(), &TWordVoice::SortCompare);
    t.records = std::move(records);
    t.loaded.store(true, std::memory_order_release);
}

bool TWordVoice::FindMulPinYinAll(uint16_t word, bool initialsOnly, char readings[][8], int capacity, int& count)
{
    count = 0;
    LoadMulPinyin();
    TMulTable& t = MulTable();
    if (!t.loaded.load(std::memory_order_acquire))
        return false;
    TWordVoice key{};
    key.word = word;
    const auto range = std::equal_range(t.records.begin(), t.records.end(), key, &TWordVoice::SortCompare);
    // From here on the result is true even when capacity is 0 and nothing is copied, which is why
    // the caller also tests its count.
    if (range.first == range.second)
        return false;
    for (auto it = range.first; it != range.second && count < capacity; ++it, ++count) {
        std::memset(readings[count], 0, 8);
        if (initialsOnly)
            readings[count][0] = it->pinyin[0];
        else
            std::memcpy(readings[count], it->pinyin, kMaxSlotInitials);
    }
    return true;
}

bool TWordVoice::FindMultiPinYinFirstChar(uint16_t word, char* out)
{
    char readings[kMaxReadings][8];
    int nCount = 0;
    if (!FindMulPinYinAll(word, true, readings, kMaxReadings, nCount) || nCount == 0)
        return false;
    // Readings that share an initial count once: "hang" and "hao" leave only h and return false,
    // while "hang" and "xing" give "HX". On false, out is untouched, and MakeMultiPinyinString
    // relies on that to reuse the slot.
    bool seen[26] = {};
    int nDistinct = 0;
    for (int i = 0; i < nCount; ++i) {
        const char c = readings[i][0];
        if (c >= 'a' && c <= 'z' && !seen[c - 'a']) {
            seen[c - 'a'] = true;
            ++nDistinct;
        }
    }
    if (nDistinct <= 1)
        return false;
    int n = 0;
    for (int i = 0; i < 26 && n < kMaxSlotInitials; ++i) {
        if (seen[i])
            out[n++] = static_cast<char>('A' + i);
    }
    out[n] = '\0';
    return true;
}

void TWordVoice::GetAllMulPinyinResult(char slots[][8], int slotCount, int combinations, char* out, int rows,
                                       int columns)
{
    if (out == nullptr || rows <= 0 || columns <= 0)
        return;
    std::memset(out, 0, static_cast<size_t>(rows) * static_cast<size_t>(columns));
    const int nSlots = std::min(slotCount, columns);
    const int nLines = std::min(combinations, rows);
    if (nSlots <= 0 || nLines <= 0)
        return;
    // The letter of slot j on line i is letters[(i / repeat_j) % L_j], where
    // repeat_j is the product of the letter counts of the later slots: the
    // first slot varies slowest. Only the first rows lines are written, so a
    // repeat above rows acts as infinity (every written line takes letter 0).
    std::vector<uint64_t> repeat(static_cast<size_t>(nSlots), 1);
    const uint64_t cap = static_cast<uint64_t>(rows) + 1;
    // Slots "HX", "A", "CZ" get repeats 2, 2, 1, so the four lines read HAC, HAZ, XAC, XAZ.
    // Capping at each step also keeps the product from overflowing.
    for (int j = nSlots - 2; j >= 0; --j) {
        const uint64_t l = std::max<size_t>(1, std::strlen(slots[j + 1]));
        repeat[static_cast<size_t>(j)] = std::min(cap, repeat[static_cast<size_t>(j) + 1] * l);
    }
    for (int j = 0; j < nSlots; ++j) {
        const size_t l = std::strlen(slots[j]);
        // An empty slot leaves its column zero and must not reach the modulo below.
        if (l == 0)
            continue;
        for (int i = 0; i < nLines; ++i)
            out[static_cast<size_t>(i) * static_cast<size_t>(columns) + static_cast<size_t>(j)] =
                slots[j][(static_cast<uint64_t>(i) / repeat[static_cast<size_t>(j)]) % l];
    }
}

bool TWordVoice::MakeMultiPinyinString(const char* text, const char* /*secondText*/, char* out, int& combinations,
                                       int rows, int columns)
{
    combinations = 1;
    if (text == nullptr || text[0] == '\0')
        return false;
    // Zeroed so that a slot given a single letter is already terminated for strlen.
    char slots[kMaxSlots][8] = {};
    int nSlots = 0;
    uint64_t nCombinations = 1;
    const uint64_t cap = rows > 0 ? static_cast<uint64_t>(rows) : 1;
    bool bValid = true;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != '\0' && nSlots < kMaxSlots) {
        if (*p >= 0x80) {
            // This also catches a lead byte right before the terminator, so p += 2 cannot step
            // over the end of the text.
            if (p[1] < 0x80) {
                bValid = false;
                break;
            }
            const auto word = static_cast<uint16_t>(p[0] + 256 * p[1]);
            if (FindMultiPinYinFirstChar(word, slots[nSlots])) {
                nCombinations = std::min(cap, nCombinations * std::strlen(slots[nSlots]));
                ++nSlots;
            } else {
                // Two input bytes need room for three in FindPyjc. A character without a reading
                // takes no slot, so columns count letters found, not characters of the text.
                char initial[3] = {};
                FindPyjc(reinterpret_cast<const char*>(p), 2, initial);
                if (initial[0] != '\0')
                    slots[nSlots++][0] = initial[0];
            }
            p += 2;
        } else {
            if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))
                slots[nSlots++][0] = static_cast<char>(*p);
            ++p;
        }
    }
    // A product of at least two counts as several spellings even when rows
    // caps it lower.
    bool bSeveral = false;
    for (int j = 0; j < nSlots; ++j)
        bSeveral = bSeveral || std::strlen(slots[j]) > 1;
    combinations = static_cast<int>(nCombinations);
    // Leaves out as the caller passed it; combinations is already set.
    if (!bSeveral || !bValid)
        return false;
    GetAllMulPinyinResult(slots, nSlots, combinations, out, rows, columns);
    return true;
}

#include "WordVoiceTestAccess.h"

void TWordVoiceTestAccess::ResetTables()
{
    TWordVoice::DestroyWordVoid();
    TMulTable& t = MulTable();
    // Lookups read records without this mutex, so none may be running while they are cleared.
    std::lock_guard<std::mutex> guard(t.lock);
    t.records.clear();
    t.loaded.store(false, std::memory_order_release);
}
