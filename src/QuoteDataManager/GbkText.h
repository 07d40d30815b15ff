// The GBK literals of the library, defined from GbkText.def:
//   kName   the GBK bytes, NUL-terminated (inline constexpr const char[])
// and kGbkTextTable / kGbkTextCount listing every entry with its UTF-8 form.
#pragma once

#include <cstddef>

#define GBK_TEXT(name, gbk, utf8) inline constexpr const char name[] = gbk;
#include "GbkText.def"
#undef GBK_TEXT

struct TGbkTextEntry {
    const char* name; // the identifier
    const char* gbk;  // the GBK bytes
    size_t gbkSize;   // their count, without the terminating NUL
    const char* utf8; // the same text in UTF-8
};

inline constexpr TGbkTextEntry kGbkTextTable[] = {
#define GBK_TEXT(name, gbk, utf8) {#name, name, sizeof(name) - 1, utf8},
#include "GbkText.def"
#undef GBK_TEXT
};

inline constexpr size_t kGbkTextCount = sizeof(kGbkTextTable) / sizeof(kGbkTextTable[0]);
