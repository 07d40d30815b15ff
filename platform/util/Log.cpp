// The log files behind a log handle.
#include "util/util.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "win/win.h"

namespace {

constexpr unsigned kLogMagic = 0x4C4F4721;  // "LOG!"

struct LogFile {
    unsigned magic = kLogMagic;
    int fd = -1;
    int minLevel = 0;
    std::mutex mutex;  // one line at a time
};

// Closing and writing both go through here; for null, or a block whose magic differs, they get
// null and return without touching the file.
LogFile* FromHandle(void* handle) {
    auto* log = static_cast<LogFile*>(handle);
    return (log && log->magic == kLogMagic) ? log : nullptr;
}

}  // namespace

void* Util_OpenLOG(const char* path, int minLevel) {
    if (!path || !*path) return nullptr;
    // O_APPEND makes each write land at the current end of the file, also when something else
    // appends to it; O_CLOEXEC keeps the descriptor out of programs started by exec.
    const int fd = open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    auto* log = new LogFile;
    log->fd = fd;
    log->minLevel = minLevel;
    return log;
}

void Util_CloseLOG(void* handle) {
    LogFile* log = FromHandle(handle);
    if (!log) return;
    close(log->fd);
    log->magic = 0;
    delete log;
}

int Util_WriteLOG(void* handle, int /*outType*/, int level, const char* file, const char* func, int line,
                  const char* fmt, ...) {
    LogFile* log = FromHandle(handle);
    if (!log || level < log->minLevel) return 0;

    std::string text;
    // A null fmt still gives a line, with an empty text.
    if (fmt) {
        va_list args;
        va_start(args, fmt);
        // A va_list can be walked only once, so the measuring pass uses a copy. For "%d" with 42
        // it returns 2; the buffer gets 3 bytes to hold the terminating zero and is then cut back
        // to 2. A negative result leaves the text empty.
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(nullptr, 0, fmt, copy);
        va_end(copy);
        if (n > 0) {
            text.resize(std::size_t(n) + 1);
            std::vsnprintf(text.data(), text.size(), fmt, args);
            text.resize(std::size_t(n));
        }
        va_end(args);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }

    SYSTEMTIME now;
    GetLocalTime(&now);
    char head[64];
    std::snprintf(head, sizeof head, "%04u-%02u-%02u %02u:%02u:%02u.%03u L%d ", unsigned(now.wYear),
                  unsigned(now.wMonth), unsigned(now.wDay), unsigned(now.wHour), unsigned(now.wMinute),
                  unsigned(now.wSecond), unsigned(now.wMilliseconds), level);
    std::string out = head;
    out += file ? file : "";
    out += ' ';
    out += func ? func : "";
    out += ':';
    out += std::to_string(line);
    out += ' ';
    out += text;
    out += '\n';

    // Taken only after the line is built, so callers format in parallel. It covers the whole loop,
    // since one write may take only part of the line and another caller's bytes could otherwise
    // land in between.
    std::lock_guard<std::mutex> lock(log->mutex);
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = write(log->fd, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += std::size_t(n);
    }
    return int(done);
}
