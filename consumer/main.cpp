// A host of the installed library: brings the quote side up on an empty data
// root, looks a security and a market up through the facades, reads a
// data-server result set by column name, and shuts down.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DSInterface.h"
#include "Market.h"
#include "QuoteAsk.h"
#include "QuoteDataExport.h"
#include "Stock.h"
#include "StockNowEx.h"
#include "util/util.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "consumer: %s failed\n", what);
        ++g_failures;
    }
}

// A reply body of one result set, written field by field in the data
// server's little-endian encoding: columns "code" (text) and "volume" (i32),
// rows ("600000", 1200) and ("000001", -5).
class CBodyWriter {
public:
    void U8(uint8_t v) { m_bytes.push_back(static_cast<char>(v)); }
    void U16(uint16_t v) { Le(v, 2); }
    void U32(uint32_t v) { Le(v, 4); }
    void Text(const char* s)
    {
        const std::string t(s);
        U32(static_cast<uint32_t>(t.size()));
        m_bytes += t;
    }
    void Column(uint8_t type, const char* name)
    {
        const std::string n(name);
        U8(type);
        U16(static_cast<uint16_t>(n.size()));
        m_bytes += n;
    }
    const std::string& Bytes() const { return m_bytes; }

private:
    void Le(uint64_t v, int width)
    {
        for (int i = 0; i < width; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
    }
    std::string m_bytes;
};

std::string TwoRowBody()
{
    constexpr uint8_t kText = 12, kInt32 = 6;
    CBodyWriter w;
    for (char c : std::string("QDRS")) w.U8(static_cast<uint8_t>(c));
    w.U16(1);  // version
    w.U16(1);  // sets
    w.U16(2);  // columns
    w.Column(kText, "code");
    w.Column(kInt32, "volume");
    w.U32(2);  // rows
    const struct { const char* code; int32_t volume; } rows[] = {{"600000", 1200}, {"000001", -5}};
    for (const auto& row : rows) {
        w.U16(2);  // cells
        w.U8(0);   // no null cell
        w.Text(row.code);
        w.U32(static_cast<uint32_t>(row.volume));
    }
    return w.Bytes();
}

void ReadResultSet()
{
    // Nothing is stored on an empty root.
    Check(!CDSInterface::FindMatrix(CString("Quote"), CString("600000")), "CDSInterface::FindMatrix when empty");
    Check(CDSInterface::GetMatrix(CString("Quote"), CString("600000")) == nullptr, "CDSInterface::GetMatrix when empty");
    Check(CDSInterface::GetTopMatrix(CString("Quote"), CString("600000")) == nullptr,
          "CDSInterface::GetTopMatrix when empty");

    const std::string body = TwoRowBody();
    CMatrixResponseData reply;
    reply.ParseData(body.data(), static_cast<int>(body.size()), false);
    Check(reply.GetMatrixDataSize() == 1, "CMatrixResponseData::GetMatrixDataSize");
    CMatrixData& set = reply.GetMatrixData(0);
    Check(set.GetRowCount() == 2, "CMatrixData::GetRowCount");
    Check(set.GetColIndex(CString("volume")) == 1 && set.GetColIndex(CString("none")) == -1,
          "CMatrixData::GetColIndex");
    Check(set.GetCellDataString(CString("code"), 0) == CString("600000"), "text cell by name, row 0");
    Check(set.GetCellDataString(CString("code"), 1) == CString("000001"), "text cell by name, row 1");
    Check(set.GetCellDataInt(CString("volume"), 0) == 1200, "integer cell by name, row 0");
    Check(set.GetCellDataLong(CString("volume"), 1) == -5, "64-bit read of an integer cell, row 1");
    Check(set.GetCellDataInt(CString("code"), 0) == 600000, "integer read of a text cell");
    Check(set.GetCellDataDouble(CString("volume"), 2) == 0, "read past the last row");
    Check(reply.GetMatrixData(1).GetRowCount() == 0, "set index out of range");
    reply.ClearData();
    Check(reply.GetMatrixDataSize() == 0, "CMatrixResponseData::ClearData");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer LOG-FILE\n");
        return 2;
    }
    void* log = Util_OpenLOG(argv[1], 2);
    InitQuoteData(log, nullptr);
    SetQuoteMarketInitUseBriefXML(false);

    // An empty data root: no market is installed, so the facades answer their defaults.
    CStock stock(0, CString("600000"));
    CStockNowEx now;
    Check(!stock.IsAvailable(), "CStock::IsAvailable on an empty root");
    Check(stock.GetName().IsEmpty(), "CStock::GetName on an empty root");
    Check(!stock.GetStockNow(now), "CStock::GetStockNow on an empty root");
    Check(stock.GetHand() == 100, "CStock::GetHand default");
    CMarket market(0);
    Check(!market.IsInit() && market.GetMarketStockCount() == 0, "CMarket on an empty root");

    // A request a host builds and destroys (not committed: no channel is set up).
    CQuoteConnectStatusAsk* status = new CQuoteConnectStatusAsk();
    Check(status->GetRefCount() == 1, "request reference count");
    status->Release();

    ReadResultSet();

    FreeQuoteData();  // the log stays open: the library may still write at exit
    if (g_failures == 0)
        std::printf("consumer: ok\n");
    return g_failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
