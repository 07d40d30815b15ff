// libFuzzer target: the preset-head rule of CFileEx on arbitrary files.
//
// Input: 4 bytes of the preset version word (0 takes any head), 1 byte of the chunk size of the
// reads (short reads through the fault-injecting file system, so the reading loops are exercised;
// 0 reads whole), 1 byte of the tail length, then the file's bytes. Every read is checked against
// the rule as "vekutil/vekutil.h" writes it down, and a write of what was read reads back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzTempRoot.h"
#include "vekutil/FileSeam.h"
#include "vekutil/vekutil.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

TVersionHead HeadOf(const uint8_t* p)
{
    TVersionHead h;
    std::memcpy(&h, p, sizeof h);  // little-endian on disk and in memory
    return h;
}

std::string Taken(char* data, int size)
{
    std::string out = data ? std::string(data, static_cast<size_t>(size)) : std::string();
    Check((data == nullptr) == (size == 0));
    CFileEx::FreeReadData(data);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    uint32_t version;
    std::memcpy(&version, data, 4);
    const size_t chunk = data[4];
    const int tail = data[5];
    const uint8_t* file = data + 6;
    const size_t length = size - 6;
    const std::string path = FuzzTempRoot("qd_fuzz_fileex") + "/head.dat";
    PutFuzzFile(path, file, length);

    static CFaultFileSystem* reads = [] {
        auto* fs = new CFaultFileSystem();
        InstallFileSystem(fs);  // for the whole run
        return fs;
    }();
    reads->SetShortReads(chunk);

    const bool hasHead = length >= sizeof(TVersionHead);
    const TVersionHead onDisk = hasHead ? HeadOf(file) : TVersionHead();
    const bool accepted = hasHead && (version == 0 || onDisk.m_nVersion == version);
    const std::string rest = accepted ? std::string(reinterpret_cast<const char*>(file) + 16, length - 16) : "";
    const TVersionHead preset(version, 0xA1, 0xA2, 0xA3);

    int n = -1;
    Check(Taken(CFileEx::ReadWholeFile(path.c_str(), n, nullptr), n) ==
          std::string(reinterpret_cast<const char*>(file), length));

    TVersionHead head = preset;
    const std::string whole = Taken(CFileEx::ReadWholeFile(path.c_str(), n, &head), n);
    Check(whole == rest && head == (accepted ? onDisk : preset));

    head = preset;
    const std::string last = Taken(CFileEx::TailReadFile(path.c_str(), tail, n, &head), n);
    Check(last == rest.substr(rest.size() - std::min<size_t>(rest.size(), static_cast<size_t>(tail))));
    Check(head == (accepted ? onDisk : preset));

    Check(CFileEx::GetVersion(path.c_str()) == onDisk);
    Check(CFileEx::GetFileLen(path.c_str()) == static_cast<int>(length));

    if (accepted) {  // what was read, written back, reads the same
        Check(CFileEx::WriteWholeFile(path.c_str(), whole.data(), static_cast<int>(whole.size()), &onDisk));
        head = TVersionHead(onDisk.m_nVersion, 0, 0, 0);
        Check(Taken(CFileEx::ReadWholeFile(path.c_str(), n, &head), n) == whole && head == onDisk);
    }
    return 0;
}
