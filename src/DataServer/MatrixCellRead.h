// Library-internal reads of result-set cells: the one numeric conversion that
// CMatrixData's getters use (see MatrixResponseData.h for the table), and
// row access for parsers that resolve their column indexes once per set and
// read many rows by index without a bounds check or call per cell.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "MatrixResponseData.h"
#include "respparser/RespParser.h"

namespace MatrixCell {

// Text cells (non-zero length) as numbers, see MatrixResponseData.h.
int TextToInt(const TResponseCell& cell);
int64_t TextToLong(const TResponseCell& cell);
double TextToDouble(const TResponseCell& cell);

// Truncation toward zero; NaN and values outside the integer's range give its
// smallest value (the x86 conversion's "integer indefinite").
template <typename Int>
inline Int Truncate(double v)
{
    constexpr double limit = -static_cast<double>(std::numeric_limits<Int>::min()); // 2^(bits-1)
    if (!(v > -limit - 1.0 && v < limit))
        return std::numeric_limits<Int>::min();
    return static_cast<Int>(v);
}

inline uint8_t TypeOf(const TResponseCell& cell)
{
    return static_cast<uint8_t>(cell.nType & 0xFF);
}

// A numeric read of a cell: every type through one table, the result in the
// reader's type R. Integers convert modulo 2^bits (a u32 word or the low 32
// bits of a 64-bit cell as an int); text cells go through the given text
// conversion.
template <typename R, typename FromText>
inline R ReadNumber(const TResponseCell& cell, FromText fromText)
{
    switch (TypeOf(cell)) {
    case CELL_INT8: return static_cast<R>(cell.As<int8_t>());
    case CELL_UINT8: return static_cast<R>(cell.As<uint8_t>());
    case CELL_INT16: return static_cast<R>(cell.As<int16_t>());
    case CELL_UINT16: return static_cast<R>(cell.As<uint16_t>());
    case CELL_INT32: return static_cast<R>(cell.As<int32_t>());
    case CELL_UINT32: return static_cast<R>(cell.As<uint32_t>());
    case CELL_INT64: return static_cast<R>(cell.As<int64_t>());
    case CELL_UINT64: return static_cast<R>(cell.As<uint64_t>());
    case CELL_FLOAT:
        if constexpr (std::is_integral_v<R>)
            return Truncate<R>(cell.As<float>());
        else
            return static_cast<R>(cell.As<float>());
    case CELL_DOUBLE:
        if constexpr (std::is_integral_v<R>)
            return Truncate<R>(cell.As<double>());
        else
            return static_cast<R>(cell.As<double>());
    case CELL_TEXT: return cell.nLength ? static_cast<R>(fromText(cell)) : R{};
    default: return R{};
    }
}

// The same for a cell that may be missing (out of range): 0.
template <typename R, typename FromText>
inline R ReadNumber(const TResponseCell* cell, FromText fromText)
{
    return cell == nullptr ? R{} : ReadNumber<R>(*cell, fromText);
}

// What GetCellDataInt / GetCellDataDouble / GetCellDataFloat give for the cell.
// The usual cell type of each read is tested first: one predictable branch
// instead of the type table's indirect jump.
inline int ReadInt(const TResponseCell& cell)
{
    return TypeOf(cell) == CELL_INT32 ? cell.As<int32_t>() : ReadNumber<int>(cell, TextToInt);
}
inline double ReadDouble(const TResponseCell& cell)
{
    return TypeOf(cell) == CELL_DOUBLE ? cell.As<double>() : ReadNumber<double>(cell, TextToDouble);
}
inline float ReadFloat(const TResponseCell& cell) { return ReadNumber<float>(cell, TextToDouble); }

}  // namespace MatrixCell

// Row access to a set: the cells of a kept row, one per column in column
// order (row below GetRowCount()), and the column count that bounds an index.
struct TMatrixDataAccess {
    static const TResponseCell* Row(const CMatrixData& set, unsigned row) { return set.m_vecRows[row]; }
    static int ColumnCount(const CMatrixData& set) { return static_cast<int>(set.m_vecColumnNames.size()); }
};
