/*
 * Checks the folder functions against real temporary folders: how paths are built from the
 * QUOTEDATA_HOME variable, how nested folders are created and how a folder is emptied.
 * ScopedDataRoot sets the variable for one block and unsets it at the end, so the blocks do not
 * affect each other.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TempDir.h"
#include "vekutil/vekutil.h"

namespace {

// Points the data root at a folder for the test's lifetime.
class ScopedDataRoot {
public:
    explicit ScopedDataRoot(const char* root) {
        if (root) {
            setenv("QUOTEDATA_HOME", root, 1);
        } else {
            unsetenv("QUOTEDATA_HOME");
        }
    }
    // Unsets the variable instead of restoring an earlier value, so these guards must not be
    // nested.
    ~ScopedDataRoot() { unsetenv("QUOTEDATA_HOME"); }
};

}  // namespace

TEST(Directories, RootedUnderTheDataRoot) {
    TempDir tmp;
    {
        ScopedDataRoot env((tmp.path() + "/").c_str()); // a trailing separator is dropped
        int len = 0;
        EXPECT_EQ(g_GetSysDataName(&len), CString((tmp.path() + "/SysData").c_str()));
        // "/SysData" adds 8 characters; the length leaves out the terminator.
        EXPECT_EQ(len, static_cast<int>(tmp.path().size() + 8));
        EXPECT_EQ(g_GetUserConfigDirName(), CString((tmp.path() + "/UserConfig").c_str()));
        EXPECT_EQ(g_GetDataServerName(), CString((tmp.path() + "/DataServer").c_str()));
        EXPECT_EQ(g_GetConfigDirName(), CString((tmp.path() + "/Config").c_str()));
        EXPECT_EQ(GetConfigXmlFileName("MarketAllXML.xml"),
                  CString((tmp.path() + "/Config\\MarketAllXML.xml").c_str()));
    }
    {
        // An unset variable and an empty one both fall back to ./QuoteData.
        ScopedDataRoot env(nullptr);
        EXPECT_EQ(g_GetSysDataName(), "./QuoteData/SysData");
    }
    {
        ScopedDataRoot env("");
        EXPECT_EQ(g_GetConfigDirName(), "./QuoteData/Config");
    }
}

TEST(Directories, CreateDirectoryMakesEveryLevel) {
    TempDir tmp;
    const std::string nested = tmp.path() + "\\SysData\\SH\\Day";
    EXPECT_TRUE(g_CreateDirectory(nested.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "SysData/SH/Day"));
    EXPECT_TRUE(g_CreateDirectory(nested.c_str())); // existing: still true
    WriteWhole(tmp / "file", "x");
    // A plain file blocks creation both as a parent and as the target itself.
    EXPECT_FALSE(g_CreateDirectory((tmp.path() + "\\file\\sub").c_str()));
    EXPECT_FALSE(g_CreateDirectory((tmp.path() + "\\file").c_str()));
}

TEST(Directories, DeleteDirFileKeepsSubFolders) {
    TempDir tmp;
    std::filesystem::create_directories(tmp / "His/Day");
    WriteWhole(tmp / "His/a.his", "a");
    WriteWhole(tmp / "His/b.his", "b");
    WriteWhole(tmp / "His/Day/600000.day", "c");
    // The link points at a folder whose content must survive: the link is removed as an entry and
    // not followed.
    std::filesystem::create_symlink(tmp / "His/Day", tmp / "His/link");

    EXPECT_EQ(g_DeleteDirFile((tmp.path() + "\\His").c_str()), 3); // two files and the link
    EXPECT_FALSE(std::filesystem::exists(tmp / "His/a.his"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "His/b.his"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "His/link"));
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "His/Day"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "His/Day/600000.day"));
    // A missing folder gives -1, which keeps it apart from a count of deleted files.
    EXPECT_EQ(g_DeleteDirFile((tmp / "missing").c_str()), -1);
}
