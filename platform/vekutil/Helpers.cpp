// CReferenceBase, CCodeConversion and the small helpers.
#include "vekutil/vekutil.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <mutex>
#include <string>

// ---------------------------------------------------------------------------
// CReferenceBase
// ---------------------------------------------------------------------------
int CReferenceBase::AddReference() { return m_nRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

int CReferenceBase::Release() {
    // The decrement releases this thread's writes and acquires those of the other holders, so
    // whichever thread reaches zero deletes an object whose changes it can all see. The count is
    // kept in a local because the object may be gone once DeleteThis returns.
    int left = m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) DeleteThis();
    return left;
}

void CReferenceBase::DeleteThis() { delete this; }

// ---------------------------------------------------------------------------
// CCodeConversion
// ---------------------------------------------------------------------------
namespace {

// One iconv state and one result buffer per thread.
struct Utf8ToGbk {
    // The value iconv_open returns on failure, so one comparison covers both a converter not
    // opened yet and one that could not be opened.
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    std::string out;
    Utf8ToGbk() { cd = iconv_open("GBK", "UTF-8"); }
    ~Utf8ToGbk() {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
    // A copy would hold the same descriptor, and it would then be closed twice.
    Utf8ToGbk(const Utf8ToGbk&) = delete;
    Utf8ToGbk& operator=(const Utf8ToGbk&) = delete;
};

// Length of the UTF-8 sequence a lead byte starts (1 for a stray byte).
size_t Utf8SequenceLength(unsigned char lead) {
    // Leads 0xF5 to 0xFF fail both this test and the upper bound of the next one and count as 1,
    // as do continuation bytes and 0xC0 and 0xC1, which cannot start valid UTF-8.
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

}  // namespace

const char* CCodeConversion::UTF8ToGB2312(const char* text, int length, int* outLength) {
    thread_local Utf8ToGbk conv;
    conv.out.clear();
    size_t inLeft = 0;
    if (text) inLeft = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    if (inLeft && conv.cd != reinterpret_cast<iconv_t>(-1)) {
        iconv(conv.cd, nullptr, nullptr, nullptr, nullptr); // reset the shift state
        char* in = const_cast<char*>(text);
        std::string& out = conv.out;
        // A GBK character takes at most two bytes, so this normally suffices; E2BIG below still
        // grows the buffer.
        out.resize(inLeft * 2 + 16);
        size_t used = 0;
        while (inLeft) {
            // Recomputed on each round because a resize may move the buffer.
            char* dst = out.data() + used;
            size_t dstLeft = out.size() - used;
            size_t r = iconv(conv.cd, &in, &inLeft, &dst, &dstLeft);
            // Counted before the result is looked at: iconv also keeps what it converted ahead of
            // an error, and has moved `in` and `inLeft` past it.
            used = out.size() - dstLeft;
            if (r != static_cast<size_t>(-1)) break;
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // EILSEQ (no GBK form, or bad UTF-8) or EINVAL (cut at the end):
            // one '?' for the sequence, then go on after it.
            if (out.size() - used < 1) out.resize(out.size() * 2);
            out[used++] = '?';
            // Capped by what is left: a text ending in E4 BD starts a three-byte sequence, but
            // only 2 bytes are skipped, giving one '?'.
            size_t skip = std::min(Utf8SequenceLength(static_cast<unsigned char>(*in)), inLeft);
            // EILSEQ covers two cases. A well-formed character without a GBK form has all its
            // continuation bytes and is skipped whole. In E4 41 42 the byte after the lead is no
            // continuation byte, so only E4 is skipped and "AB" is still converted.
            if (errno == EILSEQ && skip > 1) {
                // A malformed sequence: skip only the lead byte and what belongs to it.
                size_t k = 1;
                while (k < skip && (static_cast<unsigned char>(in[k]) & 0xC0) == 0x80) ++k;
                skip = k;
            }
            in += skip;
            inLeft -= skip;
        }
        // Cuts off the unused room, so that size() is the text length and c_str() ends right after
        // it.
        out.resize(used);
    } else if (inLeft) {
        conv.out.assign(text, inLeft); // no converter: the bytes as they are
    }
    if (outLength) *outLength = static_cast<int>(conv.out.size());
    return conv.out.c_str();
}

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------
DWORD GetTimeInterval(DWORD from) { return static_cast<DWORD>(GetTickCount() - from); }
// With from = 0xFFFFFFF0 and to = 0x10 the subtraction wraps to 0x20, which is 32 ms.
DWORD GetTimeInterval(DWORD from, DWORD to) { return static_cast<DWORD>(to - from); }

namespace {
std::mutex g_consoleMutex;

// The switch: -1 not decided yet (the environment decides at the first line), 0 off, 1 on.
std::atomic<int> g_consoleOn{-1};

int ConsoleFromEnvironment() {
    const char* value = std::getenv("QUOTEDATA_CONSOLE");
    // Only the exact text "0" switches the console off; an unset variable, an empty one or "00"
    // leaves it on.
    return value != nullptr && std::strcmp(value, "0") == 0 ? 0 : 1;
}

void WriteConV(const char* format, va_list args) {
    // Tested before formatting, so a silent console costs no formatting work.
    if (!format || !IsConsoleOutputOn()) return;
    CString line;
    line.FormatV(format, args);
    // Taken after formatting, so threads wait for each other only during the output itself.
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    std::fwrite(line.GetString(), 1, static_cast<size_t>(line.GetLength()), stderr);
    std::fflush(stderr);
}
}  // namespace

void SetConsoleOutput(bool on) { g_consoleOn.store(on ? 1 : 0); }

bool IsConsoleOutputOn() {
    int on = g_consoleOn.load();
    if (on < 0) {
        int undecided = -1;
        // Replaces the value only while it is still -1, so a SetConsoleOutput from another thread
        // in between is not overwritten. The reload then picks up whichever value won.
        g_consoleOn.compare_exchange_strong(undecided, ConsoleFromEnvironment());
        on = g_consoleOn.load();
    }
    return on != 0;
}

void ResetConsoleOutput() { g_consoleOn.store(ConsoleFromEnvironment()); }

void WriteCon(int attribute, const char* format, ...) {
    (void)attribute;
    va_list args;
    va_start(args, format);
    WriteConV(format, args);
    va_end(args);
}

void WriteCon(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteConV(format, args);
    va_end(args);
}

void MakeUpperWithoutAscii(CString& text) { text.MakeUpper(); }

// There is no length limit, so true does not mean that the number fits an int.
bool isAllDigit(const char* text) {
    if (!text || !*text) return false;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}
