// Writes result-set bodies in the encoding that CreateResponseDecHandle reads
// (written down in RespParser.h). Used by the loopback data server and the
// tests.
//
//   CResultSetEncoder enc;
//   enc.BeginSet();
//   enc.AddColumn("tradingcode", CELL_TEXT);
//   enc.AddColumn("close", CELL_DOUBLE);
//   enc.BeginRow();
//   enc.AddText("600000");
//   enc.AddReal(10.5);
//   std::vector<uint8_t> body = enc.Finish();
//
// A set's columns come before its rows; each row takes its cells in column
// order and may stop short of the column count (a short row is written as
// such). A call that the encoding cannot carry or that does not match the
// column's type is refused: ok() turns false and Finish returns no bytes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "respparser/RespParser.h"

// The platform's interface: default visibility, also where a library built with hidden visibility
// includes it, so type info, virtual tables and inline statics stay one per process.
#pragma GCC visibility push(default)

class CResultSetEncoder {
public:
    CResultSetEncoder();

    // Starts the next set (the previous one is complete).
    void BeginSet();
    // Appends a column to the current set, before its first row. Type 0 is
    // refused, and so is a name longer than 65535 bytes or holding a NUL.
    void AddColumn(std::string_view name, uint8_t type);
    // Starts the next row of the current set (the previous one is complete).
    void BeginRow();

    // The next cell of the current row:
    void AddNull();
    // integer columns (2-7, 9, 10): the value's low bytes in the column's width
    void AddInt(int64_t value);
    void AddUInt(uint64_t value);
    // float (8, rounded to single precision) and double (11) columns
    void AddReal(double value);
    // text (12) and the other length-carrying types: the bytes as they are
    void AddText(std::string_view bytes);

    bool ok() const { return m_ok; }
    // The whole body; empty when any call was refused. The encoder starts over.
    std::vector<uint8_t> Finish();

private:
    bool Fail();
    void EndColumns();
    void EndRow();
    // The type of the next cell's column; 0 (refused) when the row is full.
    uint8_t NextCellType();
    void AddFixed(uint64_t bits, uint8_t type);

    std::vector<uint8_t> m_out;
    bool m_ok = true;
    uint32_t m_setCount = 0;
    bool m_inSet = false;
    bool m_inColumns = false;
    size_t m_colCountAt = 0;
    size_t m_rowCountAt = 0;
    std::vector<uint8_t> m_types;
    uint32_t m_rowCount = 0;
    bool m_inRow = false;
    std::vector<bool> m_rowNulls;
    std::vector<uint8_t> m_rowValues;
};

#pragma GCC visibility pop
