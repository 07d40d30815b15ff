// Our own reader and writer of INI (private-profile) files. The rules are in win.h.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>

#include "win/FileSystem.h"
#include "win/win.h"

namespace {

std::mutex g_iniMutex;

enum class Kind { Blank, Comment, Section, Entry };

struct Line {
    Kind kind = Kind::Blank;
    std::string name;   // section name, or entry key
    std::string value;  // entry value
    bool hasEquals = false;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s, std::size_t begin, std::size_t end) {
    while (begin < end && IsBlank(s[begin])) ++begin;
    while (end > begin && IsBlank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// ASCII-case-insensitive, GBK-aware: the two bytes of a double-byte character compare exactly.
bool NameEquals(std::string_view a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (IsGbkLead(static_cast<unsigned char>(a[i])) && i + 1 < n) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

// A line classified in place: the views point into the line's bytes.
struct LineView {
    Kind kind = Kind::Blank;
    std::string_view name;
    std::string_view value;
    bool hasEquals = false;
};

LineView ClassifyView(std::string_view raw) {
    LineView line;
    std::size_t begin = 0;
    while (begin < raw.size() && IsBlank(raw[begin])) ++begin;
    if (begin == raw.size()) return line;
    if (raw[begin] == ';') {
        line.kind = Kind::Comment;
        return line;
    }
    if (raw[begin] == '[') {
        line.kind = Kind::Section;
        const std::size_t close = raw.rfind(']');
        const std::size_t end = (close == std::string_view::npos || close < begin) ? raw.size() : close;
        line.name = Trim(raw, begin + 1, end);
        return line;
    }
    line.kind = Kind::Entry;
    const std::size_t eq = raw.find('=', begin);
    if (eq == std::string_view::npos) {
        line.name = Trim(raw, begin, raw.size());
    } else {
        line.hasEquals = true;
        line.name = Trim(raw, begin, eq);
        line.value = Trim(raw, eq + 1, raw.size());
    }
    return line;
}

Line Classify(const std::string& raw) {
    const LineView view = ClassifyView(raw);
    Line line;
    line.kind = view.kind;
    line.name = view.name;
    line.value = view.value;
    line.hasEquals = view.hasEquals;
    return line;
}

// Calls fn(line) for every line of the text, line ends ("\n" or "\r\n") removed.
template <typename Fn>
void ForEachRawLine(std::string_view data, Fn&& fn) {
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t nl = data.find('\n', pos);
        if (nl == std::string_view::npos) nl = data.size();
        std::size_t end = nl;
        if (end > pos && data[end - 1] == '\r') --end;
        fn(data.substr(pos, end - pos));
        pos = nl + 1;
    }
}

// The text of an entry as a section read gives it: "key=value" (both trimmed) or the key alone.
void AppendEntryText(const LineView& line, std::vector<std::string>& out) {
    if (!line.hasEquals) {
        out.emplace_back(line.name);
        return;
    }
    std::string& text = out.emplace_back();
    text.resize(line.name.size() + 1 + line.value.size());
    std::memcpy(text.data(), line.name.data(), line.name.size());
    text[line.name.size()] = '=';
    std::memcpy(text.data() + line.name.size() + 1, line.value.data(), line.value.size());
}

// The file as raw lines (line ends removed) plus their classification.
struct IniFile {
    bool exists = false;
    std::vector<std::string> raw;
    std::vector<Line> lines;

    // [header, end) of every section named `name`, in file order.
    std::vector<std::pair<std::size_t, std::size_t>> Sections(const char* name) const {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].kind != Kind::Section || !NameEquals(lines[i].name, name)) continue;
            std::size_t end = i + 1;
            while (end < lines.size() && lines[end].kind != Kind::Section) ++end;
            out.emplace_back(i, end);
        }
        return out;
    }

    // Index of the first entry `key` in [begin, end), or end.
    std::size_t FindKey(std::size_t begin, std::size_t end, const char* key) const {
        for (std::size_t i = begin; i < end; ++i) {
            if (lines[i].kind == Kind::Entry && NameEquals(lines[i].name, key)) return i;
        }
        return end;
    }

    void Insert(std::size_t at, const std::string& text) {
        raw.insert(raw.begin() + std::ptrdiff_t(at), text);
        lines.insert(lines.begin() + std::ptrdiff_t(at), Classify(text));
    }
    void Erase(std::size_t begin, std::size_t end) {
        raw.erase(raw.begin() + std::ptrdiff_t(begin), raw.begin() + std::ptrdiff_t(end));
        lines.erase(lines.begin() + std::ptrdiff_t(begin), lines.begin() + std::ptrdiff_t(end));
    }
};

// Reads the file; false (errno set) when it cannot be read. A missing file is a success with
// exists == false.
void ParseInto(std::string_view data, IniFile& file);

// Reads the bytes of the file; false (errno set) when it cannot be read. A missing file is a
// success with exists == false.
bool ReadBytes(const std::string& path, FileBytes& bytes, bool& exists) {
    std::string none;
    exists = false;
    if (!CurrentFileSystem()->ReadWhole(path.c_str(), 0, SIZE_MAX, none, bytes)) {
        return errno == ENOENT || errno == ENOTDIR;
    }
    exists = true;
    return true;
}

bool Load(const std::string& path, IniFile& file) {
    FileBytes bytes;
    bool exists = false;
    if (!ReadBytes(path, bytes, exists)) return false;
    if (exists) ParseInto(std::string_view(bytes.data.get(), bytes.size), file);
    return true;
}

void ParseInto(std::string_view data, IniFile& file) {
    file.exists = true;
    ForEachRawLine(data, [&file](std::string_view line) { file.raw.emplace_back(line); });
    file.lines.reserve(file.raw.size());
    for (const std::string& r : file.raw) file.lines.push_back(Classify(r));
}

// Replaces the file with its lines, each ended by CR LF, by the atomic write of the file seam (the
// file keeps its permission bits). Sets the last error and returns false on any failure (the old
// file stays).
bool Save(const std::string& path, const IniFile& file) {
    std::string data;
    for (const std::string& r : file.raw) {
        data += r;
        data += "\r\n";
    }
    WriteOptions options;
    options.keepMode = true;
    if (!CurrentFileSystem()->WriteWhole(path.c_str(), std::string_view(), data, options)) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWinError(errno));
        return false;
    }
    SetLastError(ERROR_SUCCESS);
    return true;
}

std::string EntryText(const Line& line) {
    return line.hasEquals ? line.name + "=" + line.value : line.name;
}

// Length of the longest prefix of `s` of at most `max` bytes that does not cut a GBK character.
std::size_t GbkCut(const std::string& s, std::size_t max) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t len = (IsGbkLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
        if (i + len > max) break;
        i += len;
    }
    return i;
}

DWORD CopyString(const std::string& value, LPSTR out, DWORD size) {
    if (!out || size == 0) return 0;
    const std::size_t n = GbkCut(value, size - 1);
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return DWORD(n);
}

// Items, each NUL-terminated, then one more NUL. Whole items only; size-2 when they do not all fit.
DWORD CopyList(const std::vector<std::string>& items, LPSTR out, DWORD size) {
    if (!out || size == 0) return 0;
    if (size == 1) {
        out[0] = '\0';
        return 0;
    }
    std::size_t pos = 0;
    bool truncated = false;
    for (const std::string& item : items) {
        // Room for the item, its NUL and the final NUL.
        if (pos + item.size() + 2 > size) {
            truncated = true;
            break;
        }
        std::memcpy(out + pos, item.data(), item.size());
        pos += item.size();
        out[pos++] = '\0';
    }
    out[pos] = '\0';
    if (pos == 0) out[1] = '\0';
    return truncated ? size - 2 : DWORD(pos);
}

// The bytes of a file to read from, under the checks every read makes; sets the last error and
// returns false when the name is null or the file is missing or cannot be read.
bool ReadBytesForRead(LPCSTR fileName, FileBytes& bytes) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    bool exists = false;
    if (!ReadBytes(NativePath(fileName), bytes, exists)) {
        SetLastError(ErrnoToWinError(errno));
        return false;
    }
    if (!exists) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    return true;
}

bool LoadForRead(LPCSTR fileName, IniFile& file) {
    FileBytes bytes;
    if (!ReadBytesForRead(fileName, bytes)) return false;
    ParseInto(std::string_view(bytes.data.get(), bytes.size), file);
    return true;
}

// A file kept for many section reads: its bytes and its section headers; the lines of a section
// are classified when the section is read.
struct SnapshotFile {
    struct Header {
        std::string_view name;  // into text
        std::size_t begin;      // the section's first line after the header
        std::size_t end;        // the start of the next header line, or the end of the text
    };
    std::string text;
    std::vector<Header> headers;

    void Index() {
        const std::string_view data(text);
        ForEachRawLine(data, [&](std::string_view line) {
            std::size_t first = 0;
            while (first < line.size() && IsBlank(line[first])) ++first;
            if (first == line.size() || line[first] != '[') return;
            const std::size_t at = std::size_t(line.data() - data.data());
            if (!headers.empty()) headers.back().end = at;
            const std::size_t nl = data.find('\n', at + line.size());
            const std::size_t next = nl == std::string_view::npos ? data.size() : nl + 1;
            headers.push_back({ClassifyView(line).name, next, data.size()});
        });
    }

    // Calls fn(line) for every entry line of the first section `section`; false when there is none.
    template <typename Fn>
    bool ForEachEntry(const char* section, Fn&& fn) const {
        for (const Header& h : headers) {
            if (!NameEquals(h.name, section)) continue;
            ForEachRawLine(std::string_view(text).substr(h.begin, h.end - h.begin), [&](std::string_view raw) {
                const LineView line = ClassifyView(raw);
                if (line.kind == Kind::Entry) fn(line);
            });
            return true;
        }
        return false;
    }
};

std::vector<std::string> SectionNames(const IniFile& file) {
    std::vector<std::string> names;
    for (const Line& line : file.lines) {
        if (line.kind == Kind::Section) names.push_back(line.name);
    }
    return names;
}

// Entries of the first section `section`; false when there is none.
bool SectionEntries(const IniFile& file, const char* section, std::vector<std::string>* texts,
                    std::vector<std::string>* keys) {
    const auto sections = file.Sections(section);
    if (sections.empty()) return false;
    for (std::size_t i = sections[0].first + 1; i < sections[0].second; ++i) {
        if (file.lines[i].kind != Kind::Entry) continue;
        if (texts) texts->push_back(EntryText(file.lines[i]));
        if (keys) keys->push_back(file.lines[i].name);
    }
    return true;
}

bool FindValue(const IniFile& file, const char* section, const char* key, std::string& value) {
    const auto sections = file.Sections(section);
    if (sections.empty()) return false;
    const std::size_t at = file.FindKey(sections[0].first + 1, sections[0].second, key);
    if (at == sections[0].second) return false;
    value = file.lines[at].value;
    return true;
}

// Load, change, save under the INI lock. `change` returns false when there is nothing to write.
template <typename Change>
BOOL Modify(LPCSTR fileName, bool createIfMissing, Change change) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string path = NativePath(fileName);
    std::lock_guard<std::mutex> lock(g_iniMutex);
    IniFile file;
    if (!Load(path, file)) {
        SetLastError(ErrnoToWinError(errno));
        return FALSE;
    }
    if (!file.exists && !createIfMissing) return TRUE;
    if (!change(file)) return TRUE;
    return Save(path, file) ? TRUE : FALSE;
}

void DeleteSections(IniFile& file, const char* section, bool& changed) {
    for (;;) {
        const auto sections = file.Sections(section);
        if (sections.empty()) return;
        file.Erase(sections[0].first, sections[0].second);
        changed = true;
    }
}

// Index after the last non-blank line of [begin, end).
std::size_t AfterLastContent(const IniFile& file, std::size_t begin, std::size_t end) {
    std::size_t at = begin;
    for (std::size_t i = begin; i < end; ++i) {
        if (file.lines[i].kind != Kind::Blank) at = i + 1;
    }
    return at;
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned,
                               DWORD size, LPCSTR fileName) {
    IniFile file;
    bool loaded;
    {
        std::lock_guard<std::mutex> lock(g_iniMutex);
        loaded = LoadForRead(fileName, file);
    }
    if (!section) return CopyList(loaded ? SectionNames(file) : std::vector<std::string>{}, returned, size);
    if (!key) {
        std::vector<std::string> keys;
        if (loaded) SectionEntries(file, section, nullptr, &keys);
        return CopyList(keys, returned, size);
    }
    std::string value;
    if (!loaded || !FindValue(file, section, key, value)) value = defaultValue ? defaultValue : "";
    return CopyString(value, returned, size);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
    std::string value;
    if (!section || !key || !ReadProfileString(fileName, section, key, value)) return UINT(defaultValue);
    std::size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
    std::uint32_t n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) n = n * 10u + unsigned(value[i] - '0');
    return negative ? UINT(0u - n) : UINT(n);
}

DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR returned, DWORD size, LPCSTR fileName) {
    std::vector<std::string> entries;
    if (section) ReadProfileSection(fileName, section, entries);
    return CopyList(entries, returned, size);
}

DWORD GetPrivateProfileSectionNamesA(LPSTR returned, DWORD size, LPCSTR fileName) {
    return CopyList(ReadProfileSectionNames(fileName), returned, size);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
    if (!section) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!key) {
        return Modify(fileName, false, [&](IniFile& file) {
            bool changed = false;
            DeleteSections(file, section, changed);
            return changed;
        });
    }
    if (!value) {
        return Modify(fileName, false, [&](IniFile& file) {
            const auto sections = file.Sections(section);
            if (sections.empty()) return false;
            const std::size_t at = file.FindKey(sections[0].first + 1, sections[0].second, key);
            if (at == sections[0].second) return false;
            file.Erase(at, at + 1);
            return true;
        });
    }
    return Modify(fileName, true, [&](IniFile& file) {
        const std::string text = std::string(key) + "=" + value;
        const auto sections = file.Sections(section);
        if (sections.empty()) {
            file.Insert(file.raw.size(), "[" + std::string(section) + "]");
            file.Insert(file.raw.size(), text);
            return true;
        }
        const auto [header, end] = sections[0];
        const std::size_t at = file.FindKey(header + 1, end, key);
        if (at != end) {
            file.Erase(at, at + 1);
            file.Insert(at, text);
        } else {
            file.Insert(AfterLastContent(file, header + 1, end), text);
        }
        return true;
    });
}

BOOL WritePrivateProfileSectionA(LPCSTR section, LPCSTR data, LPCSTR fileName) {
    if (!section) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!data) return WritePrivateProfileStringA(section, nullptr, nullptr, fileName);
    // Entries are NUL-separated; an entry may hold several lines (CR, LF or CR LF); empty lines drop.
    std::vector<std::string> newLines;
    for (const char* entry = data; *entry; entry += std::strlen(entry) + 1) {
        std::string line;
        for (const char* c = entry;; ++c) {
            if (*c == '\r' || *c == '\n' || *c == '\0') {
                if (!line.empty()) newLines.push_back(line);
                line.clear();
                if (*c == '\0') break;
            } else {
                line += *c;
            }
        }
    }
    return Modify(fileName, true, [&](IniFile& file) {
        const auto sections = file.Sections(section);
        std::size_t at;
        if (sections.empty()) {
            file.Insert(file.raw.size(), "[" + std::string(section) + "]");
            at = file.raw.size();
        } else {
            const auto [header, end] = sections[0];
            // Keep the blank lines that separate this section from the next.
            const std::size_t contentEnd = AfterLastContent(file, header + 1, end);
            file.Erase(header + 1, contentEnd);
            at = header + 1;
        }
        for (const std::string& line : newLines) file.Insert(at++, line);
        return true;
    });
}

bool ReadProfileSection(const char* fileName, const char* section, std::vector<std::string>& entries) {
    entries.clear();
    if (!section) return false;
    IniFile file;
    {
        std::lock_guard<std::mutex> lock(g_iniMutex);
        if (!LoadForRead(fileName, file)) return false;
    }
    return SectionEntries(file, section, &entries, nullptr);
}

bool ReadProfileString(const char* fileName, const char* section, const char* key, std::string& value) {
    if (!section || !key) return false;
    IniFile file;
    {
        std::lock_guard<std::mutex> lock(g_iniMutex);
        if (!LoadForRead(fileName, file)) return false;
    }
    return FindValue(file, section, key, value);
}

std::vector<std::string> ReadProfileSectionNames(const char* fileName) {
    IniFile file;
    {
        std::lock_guard<std::mutex> lock(g_iniMutex);
        if (!LoadForRead(fileName, file)) return {};
    }
    return SectionNames(file);
}

bool CProfileSnapshot::Load(const char* fileName) {
    FileBytes bytes;
    bool read;
    {
        std::lock_guard<std::mutex> lock(g_iniMutex);
        read = ReadBytesForRead(fileName, bytes);
    }
    if (!read) {
        m_file.reset();
        return false;
    }
    Parse(std::string_view(bytes.data.get(), bytes.size));
    return true;
}

void CProfileSnapshot::Parse(std::string_view text) {
    auto file = std::make_shared<SnapshotFile>();
    file->text.assign(text);
    file->Index();
    m_file = std::move(file);
}

bool CProfileSnapshot::ReadSection(const char* section, std::vector<std::string>& entries) const {
    entries.clear();
    if (!section || !m_file) return false;
    return static_cast<const SnapshotFile*>(m_file.get())->ForEachEntry(
        section, [&entries](const LineView& line) { AppendEntryText(line, entries); });
}

bool CProfileSnapshot::ReadSection(const char* section, std::vector<Entry>& entries) const {
    entries.clear();
    if (!section || !m_file) return false;
    return static_cast<const SnapshotFile*>(m_file.get())->ForEachEntry(section, [&entries](const LineView& line) {
        entries.push_back(Entry{line.name, line.value, line.hasEquals});
    });
}

std::string_view CProfileSnapshot::Text() const {
    return m_file ? std::string_view(static_cast<const SnapshotFile*>(m_file.get())->text) : std::string_view();
}
