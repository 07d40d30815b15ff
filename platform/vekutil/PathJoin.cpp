// The checked join of outside names into paths.
#include "vekutil/PathJoin.h"

#include <atomic>
#include <cstring>

namespace {

// Atomic, so the hook can be exchanged while other threads are joining paths.
std::atomic<PathRefusedHook> g_refusedHook{nullptr};

bool Refuse(const CString& root, const char* name) {
    // The hook is loaded once, so a change to null on another thread cannot fall between the test
    // and the call. It gets "" in place of a null name.
    if (PathRefusedHook hook = g_refusedHook.load()) hook(root.GetString(), name ? name : "");
    return false;
}

// Takes a length instead of a NUL end, so JoinCheckedRelative can check each component in place.
bool IsSafeComponent(const char* p, size_t n) {
    if (n == 0) return false;
    if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
    for (size_t i = 0; i < n; ++i) {
        // Where char is signed, GBK bytes from 0x80 up would be negative and fail the control-byte
        // test without this cast.
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    }
    // "C:" and the like: a drive prefix.
    if (n >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) return false;
    return true;
}

// The root must not be empty, since its last byte is read; both joins test that first.
CString RootWithSeparator(const CString& root) {
    CString out(root);
    char last = out.GetAt(out.GetLength() - 1);
    if (last != '\\' && last != '/') out += '\\';
    return out;
}

}  // namespace

bool IsSafePathComponent(const char* name) { return name && IsSafeComponent(name, std::strlen(name)); }

bool JoinChecked(const CString& root, const char* name, CString& out) {
    if (root.IsEmpty() || !IsSafePathComponent(name)) return Refuse(root, name);
    out = RootWithSeparator(root) + name;
    return true;
}

bool JoinCheckedRelative(const CString& root, const char* relativePath, CString& out) {
    if (root.IsEmpty() || !relativePath || !*relativePath) return Refuse(root, relativePath);
    // Built apart from `out`, which is assigned only after the last component passed, so a refusal
    // halfway changes nothing for the caller.
    CString joined = RootWithSeparator(root);
    const char* p = relativePath;
    for (;;) {
        const char* sep = p;
        while (*sep && *sep != '\\' && *sep != '/') ++sep;
        size_t n = static_cast<size_t>(sep - p);
        // A trailing separator, as in "a\\b\\", leads to a last component of length 0 and is
        // refused here. The hook is given the whole relative path, not just the component.
        if (!IsSafeComponent(p, n)) return Refuse(root, relativePath);
        joined.Append(p, static_cast<int>(n));
        if (!*sep) break;
        joined += '\\';
        p = sep + 1;
    }
    out = joined;
    return true;
}

PathRefusedHook SetPathRefusedHook(PathRefusedHook hook) { return g_refusedHook.exchange(hook); }
