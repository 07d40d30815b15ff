// The file reply: where each delivered file goes by place and name, the file
// time it gets, and the replies that write nothing.
#include "QuoteSaveKit.h"

#include "MarketTable.h"

using namespace qsave;

namespace {

// Mirrors the file request: place, market, a 32-byte name field and two zero words. The longest
// name in the routing table, the parent-folder one, has 29 characters and so fits the field.
Bytes FileRequest(uint8_t place, uint8_t market, const std::string& name)
{
    return Build(18, [&](ByteWriter& w) {
        w.u8(place);
        w.u8(market);
        w.text(name.c_str(), 32);
        w.u32(0);
        w.u32(0);
    });
}

// 2024-01-05 00:00:00 UTC as a FILETIME (100 ns units since 1601).
constexpr uint64_t kFileTime = 133489440000000000ull;

// After the three header bytes come the result at offset 3, the file time at 4 and 8 with its low
// half first, the size at 12 and the data from 16 on. The size is taken from the data, so a test
// that wants a false size has to patch offset 12.
Bytes FileReply(int8_t result, const std::string& data)
{
    return Build(18, [&](ByteWriter& w) {
        w.i8(result);
        w.u32(static_cast<uint32_t>(kFileTime & 0xFFFFFFFFu));
        w.u32(static_cast<uint32_t>(kFileTime >> 32));
        w.u32(static_cast<uint32_t>(data.size()));
        w.bytes(data.data(), data.size());
    });
}

// A file that cannot be opened reads as an empty string, so a missing file only fails a comparison
// when the expected data is not empty. This holds for each row that names a written path.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct RouteCase {
    const char* name;
    uint8_t place;
    uint8_t market;
    std::string file;
    int8_t result;
    std::string data;
    std::string written;  // path below the data root that receives the data; empty: nothing is written
};

using FileReplyTest = QuoteSaveTest;

TEST_F(FileReplyTest, RoutingByPlaceAndName)
{
    InstallTwoMarkets();
    g_CreateDirectory(g_GetConfigDirName());
    const std::string sh = std::string("SysData/") + GetShortName(0);
    const std::string xml = "<MarketAll/>";
    const std::vector<RouteCase> cases = {
        {"market finance file", 2, 0, "Finance\\Finance3.dat", 3, "finance", sh + "/Finance/Finance3.dat"},
        {"market status file", 2, 0, "Status\\MarketStatus.xml", 3, "<Status/>", sh + "/Status/MarketStatus.xml"},
        {"extended markets", 1, 127, "MarketAllXML.xml", 3, xml, "Config/MarketAllXML.xml"},
        {"exchange rates", 1, 127, "Forex.xml", 3, "<Forex/>", "Config/Forex.xml"},
        {"class file", 1, 127, "BLOCKIndustryPlus.INI", 3, "[a]", "Config/BLOCKIndustryPlus.INI"},
        // Nothing is written for:
        {"empty extended markets", 1, 127, "MarketAllXML.xml", 3, "", ""},
        {"result other than 3", 1, 127, "MarketAllXML.xml", 2, xml, ""},
        {"place 0", 0, 0, "Finance\\Finance3.dat", 3, "finance", ""},
        {"place 3", 3, 0, "Finance\\Finance3.dat", 3, "finance", ""},
        {"parent folder", 2, 0, "..\\..\\Config\\MarketAllXML.xml", 3, xml, ""},
        {"absolute name", 1, 127, "\\tmp\\MarketAllXML.xml", 3, xml, ""},
        {"drive name", 1, 127, "C:MarketAllXML.xml", 3, xml, ""},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = Dump();
        Save(FileReply(c.result, c.data), FileRequest(c.place, c.market, c.file));
        if (c.written.empty()) {
            EXPECT_EQ(Dump(), before);
            continue;
        }
        const std::string path = PathIn(c.written);
        EXPECT_EQ(ReadFile(path), c.data);
        const FILETIME ft = CFileEx::GetLastWriteTime(path.c_str());
        EXPECT_EQ((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, kFileTime);
        // Several later rows name MarketAllXML.xml and must write nothing. Removing the file here
        // means a row that did write it would change the dump instead of leaving the same file in
        // place.
        std::filesystem::remove(path);
    }
}

TEST_F(FileReplyTest, ShortOrLyingRepliesWriteNothing)
{
    g_CreateDirectory(g_GetConfigDirName());
    const Bytes request = FileRequest(1, 127, "MarketAllXML.xml");
    const Bytes reply = FileReply(3, "<MarketAll/>");
    const std::string before = Dump();
    Save(reply, std::nullopt);                       // no request
    // Offset 12 is the size field. The data has 12 bytes and the patch claims 13, so the reply has
    // to be refused whole rather than written short.
    Save(Patched(reply, 12, "\x0D\x00\x00\x00", 4), request);  // one byte more than it holds
    // The whole reply is 16 + 12 = 28 bytes, so the cuts keep 0 to 27 of them and fall in the
    // header, in each field and in the data.
    for (size_t keep = 0; keep < reply.size(); ++keep)
        Save(reply, request, keep);
    EXPECT_EQ(Dump(), before);
    // The same bytes uncut are written, which shows that the refusals above came from the missing
    // request, the false size and the cuts.
    Save(reply, request);
    EXPECT_EQ(ReadFile(PathIn("Config/MarketAllXML.xml")), "<MarketAll/>");
}

}  // namespace
