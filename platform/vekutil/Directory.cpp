// The data root, the directory getters and the folder calls.
#include "vekutil/vekutil.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "win/FileSystem.h"

namespace {

// Builds the program's data folder paths and creates or empties folders on disk. Each named folder
// hangs off the data root, which is read from the environment on every call, so a changed variable
// takes effect at the next call. The create and delete calls turn their path into native form
// first and then work through the current file system.
CString Folder(const char* name, int* length) {
    CString path = g_GetDataRoot();
    path += '/';
    path += name;
    if (length) *length = path.GetLength();
    return path;
}

}  // namespace

CString g_GetDataRoot() {
    const char* env = std::getenv("QUOTEDATA_HOME");
    CString root = (env && *env) ? CString(env) : CString("./QuoteData");
    // Trailing separators of either kind go, since Folder adds its own: "/data//" becomes "/data".
    // A lone "/" stays.
    while (root.GetLength() > 1) {
        char last = root.GetAt(root.GetLength() - 1);
        if (last != '/' && last != '\\') break;
        root = root.Left(root.GetLength() - 1);
    }
    return root;
}

CString g_GetSysDataName(int* length) { return Folder("SysData", length); }
CString g_GetUserConfigDirName(int* length) { return Folder("UserConfig", length); }
CString g_GetDataServerName(int* length) { return Folder("DataServer", length); }
CString g_GetConfigDirName(int* length) { return Folder("Config", length); }

CString GetConfigXmlFileName(const char* fileName) {
    CString path = g_GetConfigDirName();
    path += '\\';
    path += fileName;
    return path;
}

bool g_CreateDirectory(const char* path) {
    std::string native = NativePath(path);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    if (native.empty()) return false;
    FileStatus status;
    // An existing path ends the call here, and counts as success only if it is a directory.
    if (CurrentFileSystem()->Stat(native.c_str(), status)) return status.isDirectory;
    // Every missing folder from the first one down.
    for (size_t at = native.find('/', 1); ; at = native.find('/', at + 1)) {
        // For "/a/b/c" the prefixes are "/a", "/a/b" and, once find returns npos, the whole path.
        // Searching from 1 skips a leading slash.
        const std::string prefix = native.substr(0, at);
        if (!CurrentFileSystem()->Stat(prefix.c_str(), status)) {
            // EEXIST is tolerated because someone else may create the folder between the Stat and
            // this call.
            if (!CurrentFileSystem()->MakeDirectory(prefix.c_str()) && errno != EEXIST) return false;
        }
        if (at == std::string::npos) break;
    }
    // The last Stat decides, because EEXIST may also have meant a plain file.
    return CurrentFileSystem()->Stat(native.c_str(), status) && status.isDirectory;
}

// Returns how many entries were removed, or -1 when the folder can't be listed. Subfolders stay,
// and an entry that can't be deleted is just not counted.
int g_DeleteDirFile(const char* path) {
    const std::string native = NativePath(path);
    if (native.empty()) return -1;
    std::vector<DirEntry> entries;
    if (!CurrentFileSystem()->List(native.c_str(), entries)) return -1;
    int removed = 0;
    for (const DirEntry& entry : entries) {
        // A link is removed itself, never what it points to.
        if (!entry.isDirectory && CurrentFileSystem()->Delete((native + "/" + entry.name).c_str())) ++removed;
    }
    return removed;
}
