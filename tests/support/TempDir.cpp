/*
 * Gives a test its own folder under the system's temporary directory for as long as the TempDir
 * lives, and reads and writes whole files in binary, the byte-vector forms going through the
 * string ones. A file that cannot be opened reads as empty; FileExists tells the two apart.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

TempDir::TempDir(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp creates the folder and replaces the X's in place, so pattern then holds the real
    // path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder like " + pattern);
    m_strPath = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_strPath, ignored);
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    const std::string bytes = ReadWhole(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void WriteWhole(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    WriteWhole(path, std::string(bytes.begin(), bytes.end()));
}

bool FileExists(const std::string& path) { return std::ifstream(path).good(); }
