// A fresh temporary folder for one test (or one fixture), removed with everything in it when the
// holder goes, and the whole-file reads and writes the tests check files with:
//
//   TempDir dir("qd-ini");            // /tmp/qd-ini-XXXXXX
//   WriteWhole(dir / "a.ini", "[S]\nK=V\n");
//   EXPECT_EQ(ReadWhole(dir / "a.ini"), "[S]\nK=V\n");
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TempDir {
public:
    // Throws std::runtime_error when the folder cannot be made (the test fails at once).
    explicit TempDir(const std::string& prefix = "qd-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_strPath; }
    // A path below the folder ("name" or "sub/name").
    std::string operator/(const std::string& name) const { return m_strPath + "/" + name; }

private:
    std::string m_strPath;
};

// The bytes of a file (empty when it cannot be read).
std::string ReadWhole(const std::string& path);
std::vector<uint8_t> ReadBytes(const std::string& path);
// Replaces a file's bytes (the test checks the result where it matters).
void WriteWhole(const std::string& path, const std::string& bytes);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Whether the file can be opened for reading.
bool FileExists(const std::string& path);
