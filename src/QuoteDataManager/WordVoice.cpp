#include "WordVoice.h"

void TWordVoice::FindPyjc(const char* /*text*/, int /*length*/, char* out)
{
    if (out != nullptr)
        out[0] = '\0';
}
