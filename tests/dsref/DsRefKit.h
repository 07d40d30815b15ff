// What the reference-data tests share: a fresh data root with the log handle
// set, the request configuration of this folder installed, result-set bodies
// built from a few lines, and fakes of the security master and the class store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClassManager.h"
#include "dataserver/DataServerKit.h"
#include "RefDataLinks.h"
#include "respparser/ResultSetEncoder.h"

class DsRefTest : public DataServerTest {
protected:
    void SetUp() override
    {
        DataServerTest::SetUp();
        const std::filesystem::path dir = PathIn("Config/DataServer");
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(std::filesystem::path(__FILE__).parent_path() / "DataServerAsk.xml",
                                   dir / "DataServerAsk.xml", std::filesystem::copy_options::overwrite_existing);
    }

    std::string ReadFile(const std::string& relative) const
    {
        std::ifstream in(PathIn(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const std::string& relative) const { return std::filesystem::exists(PathIn(relative)); }
};

// A text result set: column names, then rows of texts.
struct TextSet {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

// A body of text sets; with md5 not null a second set {"md5"} holding it.
inline std::string Body(const std::vector<TextSet>& sets, const char* md5 = nullptr)
{
    CResultSetEncoder enc;
    auto add = [&](const TextSet& s) {
        enc.BeginSet();
        for (const std::string& c : s.columns)
            enc.AddColumn(c, CELL_TEXT);
        for (const auto& row : s.rows) {
            enc.BeginRow();
            for (const std::string& cell : row)
                enc.AddText(cell);
        }
    };
    for (const TextSet& s : sets)
        add(s);
    if (md5)
        add({{"md5"}, {{md5}}});
    const std::vector<uint8_t> bytes = enc.Finish();
    return std::string(bytes.begin(), bytes.end());
}

// A security master of a fixed table.
class FakeSecurityMaster : public IRefSecurityMaster {
public:
    bool IsLoaded() const override { return loaded; }
    bool FindBySecuid(const CString& secuid, CStockBase& out) const override
    {
        auto it = ids.find(secuid.GetString());
        if (it == ids.end())
            return false;
        out = it->second;
        return true;
    }
    bool loaded = true;
    std::map<std::string, CStockBase> ids;
};

// Records the class store calls of the refresher.
class RecordingClassStore : public IRefClassStore {
public:
    struct Call {
        int type;       // 0 for LoadVoteInfoFile
        std::string text;  // class name or path
    };
    void ReloadReferenceType(ERefTypeId id, const CString& className) override
    {
        calls.push_back({static_cast<int>(id), className.GetString()});
    }
    bool LoadVoteInfoFile(const CString& path) override
    {
        calls.push_back({0, path.GetString()});
        return true;
    }
    std::vector<Call> calls;
};
