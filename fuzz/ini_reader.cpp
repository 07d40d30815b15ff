// libFuzzer target: the INI reader and writer on arbitrary file bytes.
//
// Every read form must stay inside its buffer and NUL-terminate it; a key written into a section
// must read back as written, and a deleted section must be gone, whatever else the file holds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzTempRoot.h"
#include "win/win.h"

namespace {

const char kSection[] = "FuzzSection";
const char kKey[] = "FuzzKey";
const char kValue[] = "\xC9\xCF=v";  // GBK bytes and an '=' in the value

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// The list forms: names each ended by a NUL, then one more NUL, all inside the buffer (the length
// without the final NUL, or size-2 when they did not all fit).
void CheckList(const char* buffer, DWORD size, DWORD returned)
{
    if (size < 2) {
        Check(returned == 0);
        return;
    }
    Check(returned <= size - 1);
    bool ended = false;
    for (DWORD i = 0; i + 1 < size && !ended; ++i)
        ended = buffer[i] == '\0' && buffer[i + 1] == '\0';
    Check(ended);
}

void ReadEverything(const char* file)
{
    for (DWORD size : {0u, 1u, 2u, 7u, 4096u}) {
        std::vector<char> buffer(size + 1, '\x7F');
        const DWORD n = GetPrivateProfileSectionNamesA(size ? buffer.data() : nullptr, size, file);
        Check(buffer[size] == '\x7F');
        if (size)
            CheckList(buffer.data(), size, n);
    }
    // Every call reads the file again: a few sections and keys are enough.
    std::vector<std::string> sections = ReadProfileSectionNames(file);
    sections.resize(std::min<size_t>(sections.size(), 4));
    for (const std::string& section : sections) {
        std::vector<std::string> entries;
        ReadProfileSection(file, section.c_str(), entries);
        entries.resize(std::min<size_t>(entries.size(), 4));
        for (DWORD size : {3u, 64u}) {
            std::vector<char> buffer(size + 1, '\x7F');
            CheckList(buffer.data(), size, GetPrivateProfileSectionA(section.c_str(), buffer.data(), size, file));
            Check(buffer[size] == '\x7F');
            const DWORD keys = GetPrivateProfileStringA(section.c_str(), nullptr, "", buffer.data(), size, file);
            CheckList(buffer.data(), size, keys);
        }
        for (const std::string& entry : entries) {
            const std::string key = entry.substr(0, entry.find('='));
            char value[5];
            const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), "d", value, sizeof value, file);
            Check(n < sizeof value && value[n] == '\0');
            GetPrivateProfileIntA(section.c_str(), key.c_str(), -1, file);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file = FuzzTempRoot("qd_fuzz_ini") + "/fuzz.ini";
    PutFuzzFile(file, data, size);
    ReadEverything(file.c_str());

    Check(WritePrivateProfileStringA(kSection, kKey, kValue, file.c_str()) != FALSE);
    std::string value;
    Check(ReadProfileString(file.c_str(), kSection, kKey, value) && value == kValue);
    ReadEverything(file.c_str());

    Check(WritePrivateProfileSectionA("fuzzsection", "a=1\r\nb=2\0c\0", file.c_str()) != FALSE);
    std::vector<std::string> entries;
    Check(ReadProfileSection(file.c_str(), kSection, entries));
    Check((entries == std::vector<std::string>{"a=1", "b=2", "c"}));

    Check(WritePrivateProfileStringA(kSection, nullptr, nullptr, file.c_str()) != FALSE);
    Check(!ReadProfileSection(file.c_str(), kSection, entries));
    return 0;
}
