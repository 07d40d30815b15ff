// libFuzzer target: CMatrixResponseData::ParseData on arbitrary bodies, then
// every read of every cell of every set, by index and by name, and the
// decoder's own answers checked against each other.
//
// Input: bit 0 of byte 0 is the GB2312 switch; the remaining bytes are the
// body, placed in a heap block of exactly its size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "MatrixResponseData.h"
#include "respparser/RespParser.h"

namespace {

void CheckDecoder(const char* body, int length)
{
    RESPONSE_DEC_HANDLE h = CreateResponseDecHandle(body, length);
    for (int s = 0; s < GetResultSetCnt(h); ++s) {
        const TResponseColsInfo* cols = GetColsInfoForOneSet(h, s);
        if (cols == nullptr)
            std::abort();
        for (int i = 0; i < cols->nColCount; ++i)
            if (cols->ppColNames[i] == nullptr)
                std::abort();
        for (int r = 0; r < GetRowCntForOneSet(h, s); ++r) {
            int count = -1;
            const TResponseCell* cells = GetRow(h, s, r, &count);
            if (cells == nullptr || count < 0 || count > cols->nColCount)
                std::abort();
            volatile unsigned sum = 0;
            for (int c = 0; c < count; ++c)
                if (CellValueWidth(static_cast<uint8_t>(cells[c].nType)) == 0 && cells[c].nType != 0)
                    for (uint32_t k = 0; k < cells[c].nLength; ++k)
                        sum = sum + static_cast<unsigned char>(cells[c].Bytes()[k]);
        }
    }
    DestroyResponseDecHandle(h);
}

// Columns read by index in every set (the reader bounds them itself).
constexpr int kReadColumns = 40;

void ReadEverything(CMatrixData& set, int colCount)
{
    volatile double sink = 0;
    for (int r = 0; r <= set.GetRowCount(); ++r) { // one row past the end too
        for (int c = -1; c <= colCount; ++c) {
            const unsigned row = static_cast<unsigned>(r);
            sink = sink + set.GetCellDataString(c, row).GetLength();
            int length = 0;
            const char* quick = set.GetCellDataStringQuick(c, row, &length);
            for (int k = 0; k < length; ++k)
                sink = sink + quick[k];
            sink = sink + set.GetCellDataInt(c, row) + static_cast<double>(set.GetCellDataLong(c, row));
            sink = sink + set.GetCellDataFloat(c, row) + set.GetCellDataDouble(c, row);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool gb2312 = (data[0] & 1) != 0;
    const size_t length = size - 1;
    std::unique_ptr<char[]> body(new char[length > 0 ? length : 1]);
    if (length > 0)
        std::memcpy(body.get(), data + 1, length);
    CheckDecoder(body.get(), static_cast<int>(length));

    CMatrixResponseData reply;
    reply.ParseData(body.get(), static_cast<int>(length), gb2312);
    body.reset(); // the reply must not need the body any more
    for (int s = 0; s <= reply.GetMatrixDataSize(); ++s) { // the shared empty set too
        CMatrixData& set = reply.GetMatrixData(static_cast<unsigned>(s));
        ReadEverything(set, kReadColumns);
        for (const char* name : {"a", "md5", "c0", ""})
            if (set.GetRowCount() > 0)
                (void)set.GetCellDataString(CString(name), 0);
    }
    return 0;
}
