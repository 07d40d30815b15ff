/*
 * Decodes a data-server reply into result sets and answers typed reads of their cells. ParseData
 * keeps the decoder handle and records, for each set, the column names and pointers to rows whose
 * cells stay in the decoder's memory. A read by name is first turned into an index; every read
 * then goes through Cell, where null means out of range, and ends in the shared MatrixCell
 * conversion or in the set's text field. ClearData ends the life of the row pointers, so reads
 * belong between a ParseData and the next clear.
 */
#include "MatrixResponseData.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

#include "MatrixCellRead.h"
#include "respparser/RespParser.h"
#include "vekutil/vekutil.h"

namespace {

// The empty text that reads out of range return; never written.
const CString& EmptyText()
{
    // Static because callers hand it on by reference, or as a pointer into it, and that has to
    // stay valid after they return.
    static const CString empty;
    return empty;
}

// A text cell's bytes, NUL-terminated, for the numeric conversions: short
// texts stay on the stack.
class CBoundedText {
public:
    explicit CBoundedText(const TResponseCell& cell)
    {
        const size_t n = cell.nLength;
        char* out = m_small;
        // The terminator needs a byte too: a text of 63 bytes still fits the 64-byte buffer, one
        // of 64 goes to the string.
        if (n >= sizeof m_small) {
            m_large.assign(cell.Bytes(), n);
            m_text = m_large.c_str();
            return;
        }
        if (n)
            std::memcpy(out, cell.Bytes(), n);
        out[n] = '\0';
        m_text = out;
    }
    // m_text may point into this object's own m_small, so a memberwise copy would point into the
    // buffer of the other object.
    CBoundedText(const CBoundedText&) = delete;
    CBoundedText& operator=(const CBoundedText&) = delete;
    const char* c_str() const { return m_text; }

private:
    char m_small[64];
    std::string m_large;
    const char* m_text;
};

}  // namespace

namespace MatrixCell {

int TextToInt(const TResponseCell& cell)
{
    CBoundedText text(cell);
    const long v = std::strtol(text.c_str(), nullptr, 10);
    // Where long is wider than int, strtol returns values an int cannot hold: "3000000000" is cut
    // to 2147483647 here instead of wrapping to a negative number.
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

int64_t TextToLong(const TResponseCell& cell)
{
    CBoundedText text(cell);
    // No clamp is needed: strtoll itself stops at the 64-bit limits, and gives 0 for a text that
    // does not start with a number.
    return std::strtoll(text.c_str(), nullptr, 10);
}

double TextToDouble(const TResponseCell& cell)
{
    CBoundedText text(cell);
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace MatrixCell

using namespace MatrixCell;

namespace {

bool IsText(const TResponseCell& cell)
{
    return TypeOf(cell) == CELL_TEXT && cell.nLength != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// CMatrixData
// ---------------------------------------------------------------------------
CMatrixData::CMatrixData() = default;
CMatrixData::CMatrixData(const CMatrixData& other) = default;
CMatrixData& CMatrixData::operator=(const CMatrixData& other) = default;
CMatrixData::~CMatrixData() = default;

int CMatrixData::GetRowCount() const
{
    return static_cast<int>(m_vecRows.size());
}

int CMatrixData::GetColIndex(const CString& name) const
{
    auto it = m_mapColumns.find(name);
    return it == m_mapColumns.end() ? -1 : it->second;
}

const TResponseCell* CMatrixData::Cell(int col, unsigned row) const
{
    if (col < 0 || static_cast<size_t>(col) >= m_vecColumnNames.size() || row >= m_vecRows.size())
        return nullptr;
    // Plain pointer arithmetic is enough because ParseData keeps only rows with exactly one cell
    // per column.
    return m_vecRows[row] + col;
}

const CString& CMatrixData::GetCellDataString(const CString& name, unsigned row)
{
    return GetCellDataString(GetColIndex(name), row);
}

const CString& CMatrixData::GetCellDataString(int col, unsigned row)
{
    const TResponseCell* cell = Cell(col, row);
    if (cell == nullptr)
        return EmptyText();
    switch (TypeOf(*cell)) {
    case CELL_INT8:
    case CELL_UINT8:
    case CELL_INT16:
    case CELL_UINT16:
    case CELL_INT32:
    // Read as int first, so a u32 cell of 4294967295 prints as "-1".
    case CELL_UINT32: m_strText.Format("%d", ReadNumber<int>(*cell, TextToInt)); break;
    case CELL_FLOAT: m_strText.Format("%f", static_cast<double>(cell->As<float>())); break;
    case CELL_DOUBLE: m_strText.Format("%f", cell->As<double>()); break;
    case CELL_INT64: m_strText.Format("%lld", static_cast<long long>(cell->As<int64_t>())); break;
    case CELL_UINT64: m_strText.Format("%llu", static_cast<unsigned long long>(cell->As<uint64_t>())); break;
    case CELL_TEXT:
        if (cell->nLength == 0) {
            m_strText.Empty();
        } else if (m_bGB2312) {
            int length = 0;
            const char* gb = CCodeConversion::UTF8ToGB2312(cell->Bytes(), static_cast<int>(cell->nLength), &length);
            // The converted length is used, not nLength: a Chinese character usually takes 3 bytes
            // in UTF-8 and 2 in GB2312.
            m_strText = CString(gb, length);
        } else {
            m_strText = CString(cell->Bytes(), static_cast<int>(cell->nLength));
        }
        break;
    default: m_strText.Empty(); break;
    }
    return m_strText;
}

const char* CMatrixData::GetCellDataStringQuick(int col, unsigned row, int* length)
{
    const TResponseCell* cell = Cell(col, row);
    if (cell == nullptr)
        return EmptyText();
    if (IsText(*cell)) {
        if (length != nullptr)
            *length = static_cast<int>(cell->nLength);
        // Points into the decoder's memory, so later text reads do not disturb it, but ClearData
        // ends it. Callers must use *length, as no terminator follows.
        return cell->Bytes();
    }
    if (length != nullptr)
        *length = 0;
    // This also empties the text that an earlier GetCellDataString of the same set returned by
    // reference.
    m_strText.Empty();
    return m_strText;
}

int CMatrixData::GetCellDataInt(const CString& name, unsigned row)
{
    // An unknown name becomes -1, which Cell refuses, so the read gives 0 without a test here. The
    // other reads by name rely on the same path.
    return GetCellDataInt(GetColIndex(name), row);
}

int CMatrixData::GetCellDataInt(int col, unsigned row)
{
    return ReadNumber<int>(Cell(col, row), TextToInt);
}

int64_t CMatrixData::GetCellDataLong(const CString& name, unsigned row)
{
    return GetCellDataLong(GetColIndex(name), row);
}

int64_t CMatrixData::GetCellDataLong(int col, unsigned row)
{
    return ReadNumber<int64_t>(Cell(col, row), TextToLong);
}

float CMatrixData::GetCellDataFloat(const CString& name, unsigned row)
{
    return GetCellDataFloat(GetColIndex(name), row);
}

float CMatrixData::GetCellDataFloat(int col, unsigned row)
{
    // Text is parsed as a double and then rounded to float, so float and double reads accept the
    // same texts.
    return ReadNumber<float>(Cell(col, row), TextToDouble);
}

double CMatrixData::GetCellDataDouble(const CString& name, unsigned row)
{
    return GetCellDataDouble(GetColIndex(name), row);
}

double CMatrixData::GetCellDataDouble(int col, unsigned row)
{
    return ReadNumber<double>(Cell(col, row), TextToDouble);
}

// ---------------------------------------------------------------------------
// CMatrixResponseData
// ---------------------------------------------------------------------------
CMatrixResponseData::CMatrixResponseData() = default;

CMatrixResponseData::~CMatrixResponseData()
{
    ClearData();
}

void CMatrixResponseData::ClearData()
{
    // The sets go first, since their rows point into cells that the handle owns.
    m_vecMatrixData.clear();
    DestroyResponseDecHandle(m_hDecoder);
    // Reset so that the next ClearData, from ParseData or the destructor, does not destroy the
    // same handle twice.
    m_hDecoder = nullptr;
}

void CMatrixResponseData::ParseData(const char* body, int length, bool gb2312)
{
    // Cleared before the body is looked at, so a refused body cannot leave the previous reply's
    // sets readable.
    ClearData();
    if (body == nullptr)
        return;
    m_hDecoder = CreateResponseDecHandle(body, length);
    const int setCount = GetResultSetCnt(m_hDecoder);
    if (m_hDecoder == nullptr || setCount <= 0)
        return;
    m_vecMatrixData.resize(static_cast<size_t>(setCount));
    for (int s = 0; s < setCount; ++s) {
        CMatrixData& set = m_vecMatrixData[static_cast<size_t>(s)];
        set.m_vecColumnNames.clear();
        set.m_bGB2312 = gb2312;
        const TResponseColsInfo* cols = GetColsInfoForOneSet(m_hDecoder, s);
        // The set stays in place without columns or rows, so the sets after it keep their index.
        if (cols == nullptr)
            continue;
        set.m_vecColumnNames.reserve(cols->nColCount);
        for (int i = 0; i < cols->nColCount; ++i) {
            CString name(cols->ppColNames[i]);
            set.m_mapColumns.emplace(name, i); // a repeated name keeps its first index
            // Moved only now, after the map has taken its own copy of the name.
            set.m_vecColumnNames.push_back(std::move(name));
        }
        const int rowCount = GetRowCntForOneSet(m_hDecoder, s);
        set.m_vecRows.reserve(static_cast<size_t>(rowCount > 0 ? rowCount : 0));
        for (int r = 0; r < rowCount; ++r) {
            int cellCount = 0;
            const TResponseCell* cells = GetRow(m_hDecoder, s, r, &cellCount);
            // Rows of another width are dropped, which lets Cell check the column against the set
            // alone. Row numbers count kept rows: with 3 columns and rows of 3, 2 and 3 cells,
            // GetRowCount is 2 and row 1 is the decoder's row 2.
            if (cells != nullptr && cellCount == cols->nColCount)
                set.m_vecRows.push_back(cells);
        }
    }
}

int CMatrixResponseData::GetMatrixDataSize() const
{
    return static_cast<int>(m_vecMatrixData.size());
}

CMatrixData& CMatrixResponseData::GetMatrixData(unsigned index)
{
    // Process-wide; every read of it is out of range and writes nothing.
    static CMatrixData empty;
    return index < m_vecMatrixData.size() ? m_vecMatrixData[index] : empty;
}
