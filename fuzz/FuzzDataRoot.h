// A fresh data root for a fuzz target: a temporary folder named by
// QUOTEDATA_HOME, removed at exit. Call once from LLVMFuzzerInitialize.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

inline void UseFreshDataRoot(const char* name)
{
    static std::string* root = nullptr;
    std::string path = (std::filesystem::temp_directory_path() / (std::string(name) + "_XXXXXX")).string();
    if (mkdtemp(path.data()) == nullptr)
        std::abort();
    setenv("QUOTEDATA_HOME", path.c_str(), 1);
    root = new std::string(path);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(*root, ec);
    });
}
