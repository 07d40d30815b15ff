// TWordVoice: pinyin initials of GBK text.
//
// The record {u16 word; char pinyin[8]} is also the row of the pinyin table
// "PY.DAT": word is the GBK character read as a little-endian 16-bit value
// (first byte + 256 x second byte), pinyin its reading, NUL-terminated.
//
// This version does not load the pinyin tables yet: FindPyjc answers the empty
// text for every input, so every caller takes its "no initials" path.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct TWordVoice {
    uint16_t word;
    char pinyin[8];

    // Writes the initials of the first length bytes of text into out and
    // terminates them; out must hold length + 1 bytes (at least 1 byte).
    static void FindPyjc(const char* text, int length, char* out);
};
#pragma pack(pop)

static_assert(sizeof(TWordVoice) == 10, "one PY.DAT row");
