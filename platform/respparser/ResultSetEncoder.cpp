/*
 * Builds a body front to back in one buffer, leaving zeros where a count is not known yet and
 * patching them later. Beginning a row or set first ends whatever was open before it, and Finish
 * ends the last one. A row's null flags and values are gathered apart, because the bitmap comes
 * before the values and its size depends on how many cells were added. The first refused call
 * makes the encoder refuse until Finish, which returns nothing and resets it.
 */
#include "respparser/ResultSetEncoder.h"

#include <limits>

#include "respparser/ResultSetFormat.h"
#include "vekutil/ByteReader.h"

CResultSetEncoder::CResultSetEncoder() {
    m_out.assign(std::begin(kResultSetMagic), std::end(kResultSetMagic));
    ByteWriter w(m_out);
    w.u16(kResultSetVersion);
    w.u16(0); // set count, patched by Finish
}

bool CResultSetEncoder::Fail() {
    m_ok = false;
    return false;
}

void CResultSetEncoder::BeginSet() {
    if (!m_ok) return;
    // The open row goes first, while its cells and count still belong to the old set. EndColumns
    // then gives a set that never had a row its column count and a row count of 0.
    EndRow();
    EndColumns();
    if (m_setCount == std::numeric_limits<uint16_t>::max()) {
        Fail();
        return;
    }
    ++m_setCount;
    m_inSet = m_inColumns = true;
    m_types.clear();
    m_rowCount = 0;
    // Kept as an offset, since m_out reallocates as it grows.
    m_colCountAt = m_out.size();
    ByteWriter(m_out).u16(0);
}

void CResultSetEncoder::AddColumn(std::string_view name, uint8_t type) {
    if (!m_ok) return;
    // m_inColumns is false before the first set and after a set's first row, so both kinds of
    // misplaced column end here.
    if (!m_inColumns || type == CELL_NULL || name.size() > std::numeric_limits<uint16_t>::max() ||
        name.find('\0') != std::string_view::npos || m_types.size() == std::numeric_limits<uint16_t>::max()) {
        Fail();
        return;
    }
    ByteWriter w(m_out);
    w.u8(type);
    w.u16(static_cast<uint16_t>(name.size()));
    w.bytes(name.data(), name.size());
    m_types.push_back(type);
}

void CResultSetEncoder::EndColumns() {
    if (!m_inColumns) return;
    m_inColumns = false;
    ByteWriter w(m_out);
    w.patch(m_colCountAt, static_cast<uint16_t>(m_types.size()));
    m_rowCountAt = m_out.size();
    w.u32(0); // row count, patched as rows end
}

void CResultSetEncoder::BeginRow() {
    if (!m_ok) return;
    if (!m_inSet || m_rowCount == std::numeric_limits<uint32_t>::max()) {
        Fail();
        return;
    }
    // A set's first row closes the column list, while a later one closes the row before it.
    EndRow();
    EndColumns();
    m_inRow = true;
    m_rowNulls.clear();
    m_rowValues.clear();
}

// Writes count, bitmap and values of the open row. Ten cells with nulls at 1 and 9 give the count
// 10 and the bitmap bytes 0x02 0x02. The count fits 16 bits because NextCellType stops a row at
// the column count.
void CResultSetEncoder::EndRow() {
    if (!m_inRow) return;
    m_inRow = false;
    const auto cellCount = static_cast<uint16_t>(m_rowNulls.size());
    ByteWriter w(m_out);
    w.u16(cellCount);
    for (size_t byte = 0; byte < (cellCount + 7u) / 8u; ++byte) {
        uint8_t bits = 0;
        for (size_t bit = 0; bit < 8 && byte * 8 + bit < cellCount; ++bit)
            if (m_rowNulls[byte * 8 + bit]) bits |= static_cast<uint8_t>(1u << bit);
        w.u8(bits);
    }
    w.bytes(m_rowValues.data(), m_rowValues.size());
    w.patch(m_rowCountAt, ++m_rowCount);
}

// The number of null flags so far is also the next cell's column index, so each Add method must
// push exactly one flag. CELL_NULL can mean refusal because AddColumn never stores it as a type.
uint8_t CResultSetEncoder::NextCellType() {
    if (!m_ok || !m_inRow || m_rowNulls.size() >= m_types.size()) {
        Fail();
        return CELL_NULL;
    }
    return m_types[m_rowNulls.size()];
}

void CResultSetEncoder::AddNull() {
    if (NextCellType() != CELL_NULL) m_rowNulls.push_back(true);
}

// Copies the leading bytes of bits, which are the low ones on a little-endian machine: 300 in a
// one-byte column is 0x12C and is stored as 0x2C, or 44.
void CResultSetEncoder::AddFixed(uint64_t bits, uint8_t type) {
    ByteWriter(m_rowValues).bytes(&bits, CellValueWidth(type));
    m_rowNulls.push_back(false);
}

void CResultSetEncoder::AddInt(int64_t value) {
    AddUInt(static_cast<uint64_t>(value));
}

void CResultSetEncoder::AddUInt(uint64_t value) {
    const uint8_t type = NextCellType();
    if (type == CELL_NULL) return;
    if (CellValueWidth(type) == 0 || type == CELL_FLOAT || type == CELL_DOUBLE) {
        Fail();
        return;
    }
    AddFixed(value, type);
}

void CResultSetEncoder::AddReal(double value) {
    const uint8_t type = NextCellType();
    if (type == CELL_NULL) return;
    if (type == CELL_FLOAT) {
        const float f = static_cast<float>(value);
        // The float's pattern goes through 32 bits so that it lands in the low half that AddFixed
        // copies; 10.5 is 0x41280000.
        uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        AddFixed(bits, type);
    } else if (type == CELL_DOUBLE) {
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        AddFixed(bits, type);
    } else {
        Fail();
    }
}

void CResultSetEncoder::AddText(std::string_view bytes) {
    const uint8_t type = NextCellType();
    if (type == CELL_NULL) return;
    if (CellValueWidth(type) != 0 || bytes.size() > std::numeric_limits<uint32_t>::max()) {
        Fail();
        return;
    }
    ByteWriter w(m_rowValues);
    w.u32(static_cast<uint32_t>(bytes.size()));
    w.bytes(bytes.data(), bytes.size());
    m_rowNulls.push_back(false);
}

// Without any set this gives the 8-byte header with a set count of 0. The buffer is swapped out
// before the encoder is replaced by a new one, which also clears an earlier refusal.
std::vector<uint8_t> CResultSetEncoder::Finish() {
    EndRow();
    EndColumns();
    std::vector<uint8_t> out;
    if (m_ok) {
        ByteWriter(m_out).patch(sizeof kResultSetMagic + 2, static_cast<uint16_t>(m_setCount));
        out.swap(m_out);
    }
    *this = CResultSetEncoder();
    return out;
}
