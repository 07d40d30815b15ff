// pinyin-tables: writes "PY.DAT" and "MultiPinyin.xml" into a folder.
//
//   pinyin-tables --out DIR [--dict FILE]
//
// FILE defaults to the dictionary of Debian's golang-github-mozillazg-go-pinyin-dev.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "PinyinTables.h"

namespace {

const char* const kDefaultDict = "/usr/share/gocode/src/github.com/mozillazg/go-pinyin/pinyin_dict.go";

// Writes beside the target and renames over it, so a reader of path sees the old file or the
// complete new one. The temporary file lies in the same folder because a rename can't cross file
// systems.
bool WriteFile(const std::string& path, const std::string& bytes)
{
    const std::string tmp = path + ".tmp";
    {
        // The inner block closes the stream before the rename, and the flush brings out write
        // errors while the old file is still in place.
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !f.flush())
            return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string out;
    std::string dict = kDefaultDict;
    // An unknown argument, or an option without its value, clears out and ends the loop, so it
    // leads to the same usage message as a missing --out.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (std::strcmp(argv[i], "--dict") == 0 && i + 1 < argc)
            dict = argv[++i];
        else
            out.clear(), i = argc;
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: pinyin-tables --out DIR [--dict FILE]\n");
        return 2;
    }
    std::ifstream in(dict, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "pinyin-tables: cannot read %s (install golang-github-mozillazg-go-pinyin-dev)\n",
                     dict.c_str());
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const auto chars = pinyintables::ParseDictionary(text.str());
    if (chars.empty()) {
        std::fprintf(stderr, "pinyin-tables: no characters in %s\n", dict.c_str());
        return 1;
    }
    // The second file is tried after the first has succeeded.
    if (!WriteFile(out + "/PY.DAT", pinyintables::MakePyDat(chars)) ||
        !WriteFile(out + "/MultiPinyin.xml", pinyintables::MakeMultiPinyinXml(chars))) {
        std::fprintf(stderr, "pinyin-tables: cannot write into %s\n", out.c_str());
        return 1;
    }
    std::printf("%zu characters\n", chars.size());
    return 0;
}
