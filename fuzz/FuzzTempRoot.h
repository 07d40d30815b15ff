// A temporary folder for one fuzz run, on a memory file system where there is one (so that the
// flushes of the atomic writes cost nothing), removed at exit; and a plain file write for inputs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& FuzzTempRoot(const char* name)
{
    static std::string* root = [name] {
        std::error_code ec;
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                          : std::filesystem::temp_directory_path();
        auto* path = new std::string((base / (std::string(name) + "_XXXXXX")).string());
        if (mkdtemp(path->data()) == nullptr)
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(FuzzTempRoot(""), ignored);
        });
        return path;
    }();
    return *root;
}

// Writes the bytes as the whole file (no flush: the input of the run, not a file under test).
inline void PutFuzzFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
}
