// CString: a byte string over std::string.
#include "mfc/mfc.h"

#include <cstdio>
#include <cstring>

namespace {

// These bytes all lie below 0x40, where GBK trail bytes begin, so trimming them cannot split a
// double-byte character.
constexpr const char* kWhiteSpace = " \t\r\n\v\f";

inline bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
inline unsigned char FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Changes the ASCII letters in [from, to] to the other case, skipping the
// byte after a GBK lead byte.
void ChangeCase(std::string& s, char from, char to) {
    const int delta = to - from;
    const unsigned char first = static_cast<unsigned char>(from);
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (IsGbkLead(c)) {
            ++i; // the trail byte stays as it is
            continue;
        }
        if (c >= first && c <= first + 25) s[i] = static_cast<char>(c + delta);
    }
}

}  // namespace

CString::CString(const char* text) {
    if (text) m_str = text;
}

CString::CString(const char* text, int length) {
    if (text && length > 0) m_str.assign(text, static_cast<size_t>(length));
}

CString::CString(char ch, int repeat) {
    if (repeat > 0) m_str.assign(static_cast<size_t>(repeat), ch);
}

CString& CString::operator=(const char* text) {
    if (!text) {
        m_str.clear();
    } else {
        m_str = std::string(text); // a copy first: text may point into m_str
    }
    return *this;
}

CString& CString::operator=(char ch) {
    m_str.assign(1, ch);
    return *this;
}

char CString::GetAt(int index) const {
    if (index < 0 || index >= GetLength()) return '\0';
    return m_str[static_cast<size_t>(index)];
}

void CString::SetAt(int index, char ch) {
    if (index < 0 || index >= GetLength()) return;
    m_str[static_cast<size_t>(index)] = ch;
}

// Growing changes the length at once: after GetBuffer(10) on "abc", GetLength() is 10 with NUL
// padding until ReleaseBuffer cuts it. The pointer is valid only until the string is next resized
// or reassigned.
char* CString::GetBuffer(int minLength) {
    if (minLength > GetLength()) m_str.resize(static_cast<size_t>(minLength), '\0');
    return m_str.data();
}

char* CString::GetBufferSetLength(int length) {
    m_str.resize(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    return m_str.data();
}

void CString::ReleaseBuffer(int newLength) {
    if (newLength < 0) {
        // The search is bounded by the size, so a buffer filled completely without a NUL keeps its
        // full length.
        m_str.resize(strnlen(m_str.data(), m_str.size()));
    } else if (static_cast<size_t>(newLength) <= m_str.size()) {
        m_str.resize(static_cast<size_t>(newLength));
    }
}

CString& CString::operator+=(const char* text) {
    // Copied first, because text may point into m_str, whose storage can move while it grows.
    if (text) m_str += std::string(text);
    return *this;
}

void CString::Append(const char* text, int length) {
    if (text && length > 0) m_str.append(std::string(text, static_cast<size_t>(length)));
}

CString operator+(const CString& a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(const CString& a, const char* b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(const char* a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(const CString& a, char b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(char a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}

// A null format or a formatting error leaves the string empty, since the empty temporary is
// swapped in.
void CString::FormatV(const char* format, va_list args) {
    CString out;
    out.AppendFormatV(format, args);
    m_str.swap(out.m_str);
}

// Tries a stack buffer first and allocates only for longer results. Nothing is appended until
// formatting has succeeded.
void CString::AppendFormatV(const char* format, va_list args) {
    if (!format) return;
    char small[256];
    va_list copy;
    // The first pass consumes its argument list, so it works on a copy and args stays usable for
    // the second.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (n < 0) return;
    // n excludes the NUL: 255 characters still fit in small, 256 need the heap buffer.
    if (static_cast<size_t>(n) < sizeof(small)) {
        m_str.append(small, static_cast<size_t>(n));
        return;
    }
    // One extra byte takes the NUL that vsnprintf writes; the resize below removes it again.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    big.resize(static_cast<size_t>(n));
    m_str += big;
}

void CString::Format(const char* format, ...) {
    // Formatted aside first, since an argument may be this very string.
    CString out;
    va_list args;
    va_start(args, format);
    out.AppendFormatV(format, args);
    va_end(args);
    m_str.swap(out.m_str);
}

void CString::AppendFormat(const char* format, ...) {
    CString out;
    va_list args;
    va_start(args, format);
    out.AppendFormatV(format, args);
    va_end(args);
    m_str += out.m_str;
}

// Comparison stops at the first NUL, unlike operator== between two CStrings, which compares all
// bytes. Null counts as the empty text.
int CString::Compare(const char* text) const {
    return Sign(std::strcmp(m_str.c_str(), text ? text : ""));
}

int CString::CompareNoCase(const char* text) const {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(m_str.c_str());
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text ? text : "");
    for (;;) {
        // Differing lead bytes fall through to the code below, where folding leaves them unchanged
        // and they decide the order. Reading a[1] stays in bounds because a lead byte is not the
        // terminator.
        if (IsGbkLead(*a) && *a == *b) {
            // The same lead byte: the trail bytes compare exactly.
            if (a[1] != b[1]) return a[1] < b[1] ? -1 : 1;
            if (a[1] == 0) return 0;
            a += 2;
            b += 2;
            continue;
        }
        unsigned char ca = FoldAscii(*a), cb = FoldAscii(*b);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
        ++a;
        ++b;
    }
}

int CString::Find(char ch, int start) const {
    if (start < 0) start = 0;
    if (start >= GetLength()) return -1;
    size_t at = m_str.find(ch, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(const char* sub, int start) const {
    if (!sub) return -1;
    if (start < 0) start = 0;
    // A start equal to the length is allowed, so an empty needle is found at the end: Find("", 3)
    // on "abc" gives 3.
    if (start > GetLength()) return -1;
    size_t at = m_str.find(sub, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char ch) const {
    size_t at = m_str.rfind(ch);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::FindOneOf(const char* charSet) const {
    if (!charSet || !*charSet) return -1;
    size_t at = m_str.find_first_of(charSet);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Replace(char oldCh, char newCh) {
    int n = 0;
    for (char& c : m_str) {
        if (c == oldCh) {
            c = newCh;
            ++n;
        }
    }
    return n;
}

// Builds the result aside in one pass and does not search inserted text again: replacing "aa" with
// "a" in "aaa" gives "aa" and returns 1. Without a match the string stays untouched.
int CString::Replace(const char* oldText, const char* newText) {
    if (!oldText || !*oldText) return 0;
    const std::string from(oldText);
    const std::string to(newText ? newText : "");
    std::string out;
    int n = 0;
    size_t pos = 0;
    for (;;) {
        size_t at = m_str.find(from, pos);
        if (at == std::string::npos) break;
        out.append(m_str, pos, at - pos);
        out += to;
        pos = at + from.size();
        ++n;
    }
    if (n) {
        out.append(m_str, pos, std::string::npos);
        m_str.swap(out);
    }
    return n;
}

int CString::Remove(char ch) {
    size_t before = m_str.size();
    std::erase(m_str, ch);
    return static_cast<int>(before - m_str.size());
}

int CString::Insert(int index, const char* text) {
    if (index < 0) index = 0;
    if (index > GetLength()) index = GetLength();
    // The temporary copy allows text to point into this string.
    if (text) m_str.insert(static_cast<size_t>(index), std::string(text));
    return GetLength();
}

int CString::Delete(int index, int count) {
    // A negative index moves to 0 without reducing count, so Delete(-2, 3) removes the first three
    // bytes. A count past the end is cut by erase.
    if (index < 0) index = 0;
    if (count > 0 && index < GetLength()) m_str.erase(static_cast<size_t>(index), static_cast<size_t>(count));
    return GetLength();
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
    if (first < 0) first = 0;
    if (count < 0) count = 0;
    if (first >= GetLength() || count == 0) return CString();
    // Compared by subtraction, since first + count could overflow for a very large count.
    if (count > GetLength() - first) count = GetLength() - first;
    return CString(m_str.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString CString::Left(int count) const { return Mid(0, count); }

CString CString::Right(int count) const {
    if (count <= 0) return CString();
    if (count >= GetLength()) return *this;
    // For "abcde", Right(2) starts at 5 - 2 = 3 and gives "de".
    return CString(m_str.substr(static_cast<size_t>(GetLength() - count)));
}

CString& CString::TrimLeft() { return TrimLeft(kWhiteSpace); }
CString& CString::TrimRight() { return TrimRight(kWhiteSpace); }
// Trimming the right end first leaves fewer bytes to shift when the left end is erased.
CString& CString::Trim() { return TrimRight().TrimLeft(); }

CString& CString::TrimLeft(char target) {
    size_t i = 0;
    while (i < m_str.size() && m_str[i] == target) ++i;
    m_str.erase(0, i);
    return *this;
}

CString& CString::TrimRight(char target) {
    size_t n = m_str.size();
    while (n > 0 && m_str[n - 1] == target) --n;
    m_str.resize(n);
    return *this;
}

CString& CString::Trim(char target) { return TrimRight(target).TrimLeft(target); }

CString& CString::TrimLeft(const char* targets) {
    if (!targets || !*targets) return *this;
    size_t at = m_str.find_first_not_of(targets);
    // No byte outside the set means the whole text is trimmed away.
    m_str.erase(0, at == std::string::npos ? m_str.size() : at);
    return *this;
}

CString& CString::TrimRight(const char* targets) {
    if (!targets || !*targets) return *this;
    size_t at = m_str.find_last_not_of(targets);
    m_str.resize(at == std::string::npos ? 0 : at + 1);
    return *this;
}

CString& CString::Trim(const char* targets) { return TrimRight(targets).TrimLeft(targets); }

// On "a,,b" with "," and pos 0, the calls return "a" with pos 2, then "b" with pos 4, then the
// empty text with pos -1. The last token thus leaves pos at the length, and only the following
// call reports the end. Null or empty delims give the whole rest as one token.
CString CString::Tokenize(const char* delims, int& pos) const {
    if (pos < 0 || pos > GetLength()) {
        pos = -1;
        return CString();
    }
    const char* set = delims ? delims : "";
    size_t begin = *set ? m_str.find_first_not_of(set, static_cast<size_t>(pos)) : static_cast<size_t>(pos);
    if (begin == std::string::npos || begin >= m_str.size()) {
        pos = -1;
        return CString();
    }
    size_t end = *set ? m_str.find_first_of(set, begin) : std::string::npos;
    if (end == std::string::npos) end = m_str.size();
    // A delimiter is stepped over; at the end of the text there is none, so pos stays within the
    // length and passes the check on the next call.
    pos = static_cast<int>(end < m_str.size() ? end + 1 : end);
    return CString(m_str.substr(begin, end - begin));
}

CString& CString::MakeUpper() {
    ChangeCase(m_str, 'a', 'A');
    return *this;
}

CString& CString::MakeLower() {
    ChangeCase(m_str, 'A', 'a');
    return *this;
}
