// The data root, the directory getters and the folder calls.
#include "vekutil/vekutil.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
    const std::string native = NativePath(path);
    if (native.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(native, ec);
    return std::filesystem::is_directory(native, ec);
}

int g_DeleteDirFile(const char* path) {
    const std::string native = NativePath(path);
    if (native.empty()) return -1;
    DIR* dir = ::opendir(native.c_str());
    if (!dir) return -1;
    int removed = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string full = native + "/" + name;
        struct stat st;
        // lstat: a link is removed itself, never what it points to.
        if (::lstat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        if (::unlink(full.c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}
