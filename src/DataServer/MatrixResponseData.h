// The result sets of one data-server reply.
//
// CMatrixResponseData decodes a reply body with the result-set decoder
// (respparser) and keeps the decoder handle and one CMatrixData per set.
// CMatrixData answers cell reads by column name or index and row, converting
// between the cell types:
//
//   type          text            Int             Long            Float / Double
//   2-5 (8/16)    "%d"            the value       the value       the value
//   6 i32         "%d"            the value       sign-extended   the value
//   7 u32         "%d" of the     the 32-bit      zero-extended   the unsigned value
//                 32-bit word     word
//   8 f32         "%f"            truncated       truncated       the value
//   9 i64         "%lld"          low 32 bits     the value       the value
//   10 u64        "%llu"          low 32 bits     the 64-bit      the unsigned value
//                                                 value
//   11 f64        "%f"            truncated       truncated       rounded to float / the value
//   12 text       the text        atoi            _atoi64         atof
//   other, null   ""              0               0               0
//
// - Truncation is toward zero; a floating value with no integer of the width
//   (NaN, out of range) reads as the smallest integer of the width, as the
//   processor's own conversion gives it.
// - A text cell is read from a NUL-terminated copy of exactly its bytes; the
//   integer reads of a text out of range give the nearest integer of the
//   width. With the GB2312 switch on the text read converts the UTF-8 bytes
//   to GB2312 (the numeric reads take the bytes as they are).
// - Reads by index are bounded by the column count the decoder gave (a name
//   that appears twice maps to its first column, but both columns can be read
//   by index) and by the number of kept rows. Out of range, and for names
//   that are not columns, the text reads give the empty text and the numeric
//   reads 0; such reads write nothing, so the shared empty set that
//   GetMatrixData hands out for a set index out of range is never written.
//
// The cells belong to the reply's decoder handle: a CMatrixData, and every
// copy of it, is valid only until the reply's ClearData, next ParseData or
// destruction. No locks: a reply is parsed and read on one thread at a time,
// and the text reads of one CMatrixData share its text field.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "QuoteDataApi.h"
#include "mfc/mfc.h"

// The decoder's handle and cell record (respparser/RespParser.h, which the
// library's own sources include): a host reads the sets through the classes
// below and never needs the decoder itself. Declared with the decoder's own
// (default) visibility.
#pragma GCC visibility push(default)
struct TResponseCell;
struct TResponseDecoder;
#pragma GCC visibility pop

class QUOTEDATA_API CMatrixData {
public:
    CMatrixData();
    CMatrixData(const CMatrixData& other);
    CMatrixData& operator=(const CMatrixData& other);
    ~CMatrixData();

    // Number of kept rows.
    int GetRowCount() const;
    // The index of the column of that name (case-sensitive), or -1.
    int GetColIndex(const CString& name) const;

    // Text: a reference to the text field, which the next text read of this
    // set overwrites (out of range: a shared empty text).
    const CString& GetCellDataString(const CString& name, unsigned row);
    const CString& GetCellDataString(int col, unsigned row);
    // A text cell of non-zero length: its bytes as received (not converted,
    // not NUL-terminated) and *length its length. Any other cell in range:
    // *length 0 and the emptied text field; out of range: "" (*length not
    // set).
    const char* GetCellDataStringQuick(int col, unsigned row, int* length);
    int GetCellDataInt(const CString& name, unsigned row);
    int GetCellDataInt(int col, unsigned row);
    int64_t GetCellDataLong(const CString& name, unsigned row);
    int64_t GetCellDataLong(int col, unsigned row);
    float GetCellDataFloat(const CString& name, unsigned row);
    float GetCellDataFloat(int col, unsigned row);
    double GetCellDataDouble(const CString& name, unsigned row);
    double GetCellDataDouble(int col, unsigned row);

private:
    friend class CMatrixResponseData;
    friend struct TMatrixDataAccess;  // the library's row reads by index

    // The cell at (col, row), or null out of range.
    const TResponseCell* Cell(int col, unsigned row) const;

    std::map<CString, int> m_mapColumns;
    std::vector<const TResponseCell*> m_vecRows;
    bool m_bGB2312 = false;
    // Every column name in column order (a repeated name too): its size is
    // the column count the decoder gave, which bounds the reads by index.
    std::vector<CString> m_vecColumnNames;
    CString m_strText;
};

class QUOTEDATA_API CMatrixResponseData {
public:
    CMatrixResponseData();
    ~CMatrixResponseData();
    CMatrixResponseData(const CMatrixResponseData&) = delete;
    CMatrixResponseData& operator=(const CMatrixResponseData&) = delete;

    // Replaces the content with the result sets of the body; a null body, a
    // body the decoder refuses or one without sets leaves no sets. The body
    // need stay readable only during the call.
    void ParseData(const char* body, int length, bool gb2312);
    // Frees the sets and destroys the decoder handle.
    void ClearData();
    // Number of result sets.
    int GetMatrixDataSize() const;
    // Set `index`, or the shared empty set (no rows, no columns) when index is
    // not below the count.
    CMatrixData& GetMatrixData(unsigned index);

private:
    TResponseDecoder* m_hDecoder = nullptr;  // RESPONSE_DEC_HANDLE
    std::vector<CMatrixData> m_vecMatrixData;
};
