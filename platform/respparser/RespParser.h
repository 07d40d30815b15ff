// The result-set decoder of data-server replies.
//
// A reply body holds result sets: tables whose columns have a name and a type
// and whose rows hold one typed cell per column, or a null. The decoder takes
// a body, checks all of it, and hands out the sets, their column names and
// their rows as arrays of 16-byte cells. The handle owns everything it hands
// out until DestroyResponseDecHandle; the body itself need stay readable only
// during CreateResponseDecHandle (the handle keeps its own copy).
//
// The encoder that servers and tests use to write such bodies is in
// ResultSetEncoder.h.
//
// Encoding of a body (little-endian, no padding, nothing before or after):
//
//   offset  size  field
//   0       4     magic "QDRS"
//   4       2     u16 version, 1
//   6       2     u16 set count
//   8       ...   the sets, one after the other
//
// A set:
//   2     u16 column count
//   ...   per column, in column order:
//           1     u8 type (ECellType; 0 is refused: a column always has a type)
//           2     u16 name length in bytes (0 allowed)
//           n     the name's bytes (no NUL byte among them)
//   4     u32 row count
//   ...   the rows, one after the other
//
// A row:
//   2     u16 cell count c, at most the set's column count (a row may hold
//         fewer cells than the set has columns; the decoder hands it out with
//         its own count and the reader decides what to do with it)
//   b     null bitmap, b = (c + 7) / 8 bytes: bit (i % 8) of byte (i / 8) set
//         means that cell i is null and carries no value; the bits past c are 0
//   ...   the value of each cell that is not null, in cell order, as the type
//         of its column (column i for cell i) gives it:
//           2 i8, 3 u8                   1 byte
//           4 i16, 5 u16                 2 bytes
//           6 i32, 7 u32, 8 f32          4 bytes
//           9 i64, 10 u64, 11 f64        8 bytes
//           12 text                      u32 length n, then n bytes of UTF-8
//           any other type (1, 13-255)   u32 length n, then n bytes (a type a
//                                        reader does not know can be skipped)
//
// Every count and length is checked against the bytes that are left before
// anything is read or allocated from it; a body that is short, has bytes left
// over after its last set, a wrong magic or version, a column of type 0, a
// name holding a NUL byte, a row with more cells than columns, or a bitmap bit
// set past its row's cell count is refused as a whole (no handle).
//
// Cells as the decoder hands them out: type = the column's type (0 for a null
// cell); length = the value's width in bytes for the fixed types (1, 2, 4 or
// 8), the byte count of a text or other length-carrying value, 0 for a null;
// value = the fixed-width value in its first bytes (the rest zero), or, for
// a length-carrying type, a pointer to its bytes inside the handle (null when
// the length is 0). Text bytes are not NUL-terminated.
#pragma once

#include <cstdint>
#include <cstring>

// The platform's interface: default visibility, also where a library built with hidden visibility
// includes it, so type info, virtual tables and inline statics stay one per process.
#pragma GCC visibility push(default)

enum ECellType : uint8_t {
    CELL_NULL = 0,
    CELL_INT8 = 2,
    CELL_UINT8 = 3,
    CELL_INT16 = 4,
    CELL_UINT16 = 5,
    CELL_INT32 = 6,
    CELL_UINT32 = 7,
    CELL_FLOAT = 8,
    CELL_INT64 = 9,
    CELL_UINT64 = 10,
    CELL_DOUBLE = 11,
    CELL_TEXT = 12,
};

// Bytes of a fixed-width value of this type, 0 for a length-carrying type
// (12 and the unknown types) and for type 0.
inline unsigned CellValueWidth(uint8_t type) {
    switch (type) {
    case CELL_INT8:
    case CELL_UINT8: return 1;
    case CELL_INT16:
    case CELL_UINT16: return 2;
    case CELL_INT32:
    case CELL_UINT32:
    case CELL_FLOAT: return 4;
    case CELL_INT64:
    case CELL_UINT64:
    case CELL_DOUBLE: return 8;
    default: return 0;
    }
}

// One cell: {u32 type; u32 length; 8 bytes of value}.
struct TResponseCell {
    uint32_t nType;
    uint32_t nLength;
    unsigned char value[8];

    // The value's first sizeof(T) bytes as a T (T of at most 8 bytes).
    template <typename T>
    T As() const {
        static_assert(sizeof(T) <= sizeof(value));
        T v;
        std::memcpy(&v, value, sizeof(T));
        return v;
    }
    // The bytes of a length-carrying value (null when there are none).
    const char* Bytes() const { return As<const char*>(); }
};
static_assert(sizeof(TResponseCell) == 16, "a cell is 16 bytes");

// The column names of one set: nColCount NUL-terminated texts.
struct TResponseColsInfo {
    uint16_t nColCount;
    const char* const* ppColNames;
};

struct TResponseDecoder;
using RESPONSE_DEC_HANDLE = TResponseDecoder*;

// Decodes a body of `length` bytes; null when the body is refused (see above)
// or data is null or length < 0.
RESPONSE_DEC_HANDLE CreateResponseDecHandle(const char* data, int length);
// Number of result sets (0 for a null handle).
int GetResultSetCnt(RESPONSE_DEC_HANDLE handle);
// The column names of set `set`; null for a null handle or a set out of range.
const TResponseColsInfo* GetColsInfoForOneSet(RESPONSE_DEC_HANDLE handle, int set);
// Number of rows of set `set` (0 for a null handle or a set out of range).
int GetRowCntForOneSet(RESPONSE_DEC_HANDLE handle, int set);
// The cells of row `row` of set `set` and their count; null (and *cellCount 0)
// for a null handle or a set or row out of range. A row of 0 cells gives a
// valid pointer to no cells. cellCount may be null.
const TResponseCell* GetRow(RESPONSE_DEC_HANDLE handle, int set, int row, int* cellCount);
// Frees the handle with all its sets, names, rows and cells; null is ignored.
void DestroyResponseDecHandle(RESPONSE_DEC_HANDLE handle);

#pragma GCC visibility pop
