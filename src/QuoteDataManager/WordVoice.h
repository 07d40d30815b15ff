// TWordVoice: pinyin initials of GBK text.
//
// The record {u16 word; char pinyin[8]} is also the row of the pinyin table
// "PY.DAT": word is the GBK character read as a little-endian 16-bit value
// (first byte + 256 x second byte; an ASCII character is its byte value),
// pinyin its reading, NUL-terminated; pinyin[0] is the initial.
//
// Two process-wide tables, loaded on first use from the configuration folder:
// "PY.DAT" (sorted by word, used in place) and "MultiPinyin.xml" (characters
// with several readings). A table that cannot be read is tried again at the
// next use. The loads are guarded, so first use from several threads is safe;
// DestroyWordVoid waits for readers of "PY.DAT" to finish.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct TWordVoice {
    uint16_t word;
    char pinyin[8];

    // Most initials kept for one character of several readings (the slot
    // holds them and a terminator).
    static constexpr int kMaxSlotInitials = 7;
    static constexpr int kMaxSlots = 128;
    static constexpr int kMaxReadings = 32;

    TWordVoice& operator=(const TWordVoice& other) = default;

    // Writes the initials of the first length bytes of text into out and
    // terminates them; out must hold length + 1 bytes (at least 1 byte).
    static void FindPyjc(const char* text, int length, char* out);
    // Releases the "PY.DAT" table; a later FindPyjc loads it again.
    static void DestroyWordVoid();
    // All combinations of initials of a text with several-reading characters,
    // written to out, a matrix of rows lines of columns bytes (out must hold
    // rows x columns bytes). combinations receives their count (in 64 bits,
    // capped at what fits an int). False when the text has one spelling only,
    // is empty, or is not valid GBK. The second text is not used.
    static bool MakeMultiPinyinString(const char* text, const char* secondText, char* out, int& combinations,
                                      int rows, int columns);

    // -1, 0 or 1 by word (bsearch/qsort comparator over TWordVoice records).
    static int Compare(const void* a, const void* b);
    // a.word < b.word.
    static bool SortCompare(const TWordVoice& a, const TWordVoice& b);

private:
    friend struct TWordVoiceTestAccess;

    static void LoadMulPinyin();
    // The readings of a several-reading character, in table order: with
    // initialsOnly each is one letter and a terminator, else the whole reading
    // (at most 7 letters and a terminator). At most capacity are written;
    // count receives how many. False when the word is not in the table.
    static bool FindMulPinYinAll(uint16_t word, bool initialsOnly, char readings[][8], int capacity, int& count);
    // The distinct initials (capitals, alphabetical, at most 7) of a character
    // with more than one initial; false for none or for exactly one.
    static bool FindMultiPinYinFirstChar(uint16_t word, char* out);
    static void GetAllMulPinyinResult(char slots[][8], int slotCount, int combinations, char* out, int rows,
                                      int columns);
};
#pragma pack(pop)

static_assert(sizeof(TWordVoice) == 10, "one PY.DAT row");
