// Reaches the private members of TWordVoice from the tests.
#pragma once

#include <cstdint>

#include "WordVoice.h"

struct TWordVoiceTestAccess {
    // Forgets both tables (the next use loads them again).
    static void ResetTables();
    static bool FindMulPinYinAll(uint16_t word, bool initialsOnly, char readings[][8], int capacity, int& count)
    {
        return TWordVoice::FindMulPinYinAll(word, initialsOnly, readings, capacity, count);
    }
    static bool FindMultiPinYinFirstChar(uint16_t word, char* out)
    {
        return TWordVoice::FindMultiPinYinFirstChar(word, out);
    }
};
