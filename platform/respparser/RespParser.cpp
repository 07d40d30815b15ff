/*
 * Turns a reply body into sets of names, rows and cells that callers then read by index.
 * CreateResponseDecHandle copies the body, checks its header and runs DecodeSet once per set over
 * one shared reader, so each set starts where the last one ended. Any failed check drops the
 * half-built decoder and gives null, so a handle stands for a body that was decoded to its last
 * byte. The getters only look things up, and the pointers they return lead into the handle and die
 * with it.
 */
#include "respparser/RespParser.h"

#include <memory>
#include <string>
#include <vector>

#include "respparser/ResultSetFormat.h"
#include "vekutil/ByteReader.h"

struct TResponseDecoder {
    struct TRow {
        // An index into the set's cells, not a pointer, because the vector may reallocate while
        // later rows are read. It can't be computed as row times column count either, since rows
        // may be short.
        size_t nFirstCell;
        uint16_t nCellCount;
    };
    struct TSet {
        std::vector<std::string> names;
        // Points into the strings of names, so names must not change once this is filled.
        std::vector<const char*> namePointers;
        TResponseColsInfo colsInfo{};
        std::vector<uint8_t> types;
        std::vector<TRow> rows;
        std::vector<TResponseCell> cells;
    };

    std::unique_ptr<char[]> body; // the handle's copy: text cells point into it
    std::vector<TSet> sets;
};

namespace {

// Cell pointer handed out for a row of no cells.
const TResponseCell g_noCells[1] = {};

// Reads one set from the reader's current position and leaves it just past the set's last row. On
// false the set is half filled and the caller throws the whole decoder away.
bool DecodeSet(ByteReader& in, TResponseDecoder::TSet& set) {
    uint16_t colCount = 0;
    if (!in.u16(colCount) || !in.fits(colCount, kColumnMinBytes)) return false;
    set.names.resize(colCount);
    set.types.resize(colCount);
    for (uint16_t i = 0; i < colCount; ++i) {
        uint8_t type = 0;
        uint16_t nameLength = 0;
        // Type 0 is refused because a cell of type 0 means null; a column of that type would make
        // its values look like nulls.
        if (!in.u8(type) || !in.u16(nameLength) || type == CELL_NULL) return false;
        const uint8_t* name = in.view(nameLength);
        if (!name || std::memchr(name, 0, nameLength)) return false;
        set.types[i] = type;
        set.names[i].assign(reinterpret_cast<const char*>(name), nameLength);
    }
    // Taken only after all names are in place: a short string may keep its text inside the string
    // object, so moving or reassigning it would leave the pointer dangling.
    set.namePointers.resize(colCount);
    for (uint16_t i = 0; i < colCount; ++i) set.namePointers[i] = set.names[i].c_str();
    set.colsInfo.nColCount = colCount;
    set.colsInfo.ppColNames = set.namePointers.data();

    uint32_t rowCount = 0;
    if (!in.u32(rowCount) || !in.fits(rowCount, kRowMinBytes)) return false;
    set.rows.reserve(rowCount);
    // Room for full rows only when the bytes left can hold that many full rows
    // (cell count and bitmap); short or null-heavy rows grow the cells as read.
    const uint64_t fullRowMinBytes = kRowMinBytes + (colCount + 7u) / 8u;
    // With 10 columns a full row needs at least 2 + 2 = 4 bytes, so 3 rows reserve 30 cells only
    // if 12 bytes are left. The product is taken in 64 bits, as a 32-bit one could wrap and let a
    // huge count through.
    if (uint64_t{rowCount} * fullRowMinBytes <= in.remaining())
        set.cells.reserve(static_cast<size_t>(uint64_t{rowCount} * colCount));
    for (uint32_t r = 0; r < rowCount; ++r) {
        uint16_t cellCount = 0;
        if (!in.u16(cellCount) || cellCount > colCount) return false;
        const size_t bitmapBytes = (cellCount + 7u) / 8u;
        const uint8_t* bitmap = in.view(bitmapBytes);
        if (!bitmap) return false;
        // For 10 cells the bitmap has 2 bytes and the second may use bits 0 and 1 only, so
        // shifting it right by 2 must give 0. A multiple of 8 leaves no spare bits to check.
        if (cellCount % 8 && (bitmap[bitmapBytes - 1] >> (cellCount % 8))) return false; // bits past the count
        const size_t first = set.cells.size();
        for (uint16_t i = 0; i < cellCount; ++i) {
            // Zeroed first, so a null cell needs no more work and a narrow value has zeros behind
            // it.
            TResponseCell cell{};
            if (!(bitmap[i / 8] >> (i % 8) & 1)) {
                const uint8_t type = set.types[i];
                cell.nType = type;
                if (unsigned width = CellValueWidth(type)) {
                    if (!in.bytes(cell.value, width)) return false;
                    cell.nLength = width;
                } else {
                    uint32_t length = 0;
                    if (!in.u32(length)) return false;
                    const uint8_t* bytes = in.view(length);
                    if (!bytes) return false;
                    cell.nLength = length;
                    // The cell's value field carries the pointer itself, copied bytewise and read
                    // back by Bytes(). It leads into body, which is never reallocated.
                    const char* text = length ? reinterpret_cast<const char*>(bytes) : nullptr;
                    std::memcpy(cell.value, &text, sizeof text);
                }
            }
            set.cells.push_back(cell);
        }
        set.rows.push_back({first, cellCount});
    }
    return true;
}

// The one range check for set numbers, shared by the getters; the sign is tested before the cast,
// which would turn -1 into a huge index.
const TResponseDecoder::TSet* FindSet(RESPONSE_DEC_HANDLE handle, int set) {
    if (!handle || set < 0 || static_cast<size_t>(set) >= handle->sets.size()) return nullptr;
    return &handle->sets[static_cast<size_t>(set)];
}

} // namespace

RESPONSE_DEC_HANDLE CreateResponseDecHandle(const char* data, int length) {
    if (!data || length < 0) return nullptr;
    // Held by a unique_ptr until the end so that each early return frees everything decoded so
    // far.
    auto decoder = std::make_unique<TResponseDecoder>();
    decoder->body.reset(new char[length > 0 ? length : 1]);
    std::memcpy(decoder->body.get(), data, static_cast<size_t>(length));
    const char* base = decoder->body.get();

    ByteReader in(base, static_cast<size_t>(length));
    char magic[sizeof kResultSetMagic] = {};
    uint16_t version = 0, setCount = 0;
    if (!in.bytes(magic, sizeof magic) || std::memcmp(magic, kResultSetMagic, sizeof magic) != 0) return nullptr;
    if (!in.u16(version) || version != kResultSetVersion) return nullptr;
    if (!in.u16(setCount) || !in.fits(setCount, kSetMinBytes)) return nullptr;
    // Sized once before decoding and never again, so the addresses of sets and their colsInfo stay
    // fixed for the handle's life.
    decoder->sets.resize(setCount);
    for (auto& set : decoder->sets)
        if (!DecodeSet(in, set)) return nullptr;
    if (!in.empty()) return nullptr;
    return decoder.release();
}

int GetResultSetCnt(RESPONSE_DEC_HANDLE handle) {
    return handle ? static_cast<int>(handle->sets.size()) : 0;
}

const TResponseColsInfo* GetColsInfoForOneSet(RESPONSE_DEC_HANDLE handle, int set) {
    const auto* s = FindSet(handle, set);
    return s ? &s->colsInfo : nullptr;
}

int GetRowCntForOneSet(RESPONSE_DEC_HANDLE handle, int set) {
    const auto* s = FindSet(handle, set);
    return s ? static_cast<int>(s->rows.size()) : 0;
}

// The count is zeroed before any check, so a caller that ignores a null result still loops over no
// cells.
const TResponseCell* GetRow(RESPONSE_DEC_HANDLE handle, int set, int row, int* cellCount) {
    if (cellCount) *cellCount = 0;
    const auto* s = FindSet(handle, set);
    if (!s || row < 0 || static_cast<size_t>(row) >= s->rows.size()) return nullptr;
    const auto& r = s->rows[static_cast<size_t>(row)];
    if (cellCount) *cellCount = r.nCellCount;
    return r.nCellCount ? s->cells.data() + r.nFirstCell : g_noCells;
}

void DestroyResponseDecHandle(RESPONSE_DEC_HANDLE handle) {
    delete handle;
}
