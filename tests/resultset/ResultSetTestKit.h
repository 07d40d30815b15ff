// Cells of result-set bodies as the tests write them through the encoder.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "respparser/ResultSetEncoder.h"

namespace resultsettest {

// One cell and the type of its column; a null cell holds no value.
struct TCellSpec {
    uint8_t type;
    std::variant<std::monostate, int64_t, uint64_t, double, std::string> value;

    bool IsNull() const { return std::holds_alternative<std::monostate>(value); }
    void AddTo(CResultSetEncoder& enc) const {
        if (IsNull()) enc.AddNull();
        else if (auto* i = std::get_if<int64_t>(&value)) enc.AddInt(*i);
        else if (auto* u = std::get_if<uint64_t>(&value)) enc.AddUInt(*u);
        else if (auto* d = std::get_if<double>(&value)) enc.AddReal(*d);
        else enc.AddText(std::get<std::string>(value));
    }
    // The little-endian bytes of a fixed-width value.
    std::vector<uint8_t> EncodedValue() const {
        std::vector<uint8_t> out(CellValueWidth(type));
        uint64_t bits = 0;
        if (auto* i = std::get_if<int64_t>(&value)) bits = static_cast<uint64_t>(*i);
        else if (auto* u = std::get_if<uint64_t>(&value)) bits = *u;
        else if (auto* d = std::get_if<double>(&value)) {
            if (type == CELL_FLOAT) {
                float f = static_cast<float>(*d);
                std::memcpy(&bits, &f, 4);
            } else {
                std::memcpy(&bits, d, 8);
            }
        }
        std::memcpy(out.data(), &bits, out.size());
        return out;
    }
};

// Columns "c0", "c1", ... of the cells' types and one row of the cells.
inline std::vector<uint8_t> EncodeOneRow(const std::vector<TCellSpec>& cells) {
    CResultSetEncoder enc;
    enc.BeginSet();
    for (size_t i = 0; i < cells.size(); ++i) enc.AddColumn("c" + std::to_string(i), cells[i].type);
    enc.BeginRow();
    for (const TCellSpec& c : cells) c.AddTo(enc);
    return enc.Finish();
}

// A cell of every type the encoding knows, extremes, a null, an empty text
// and two types the reader does not know.
inline const std::vector<TCellSpec>& AllTypeCells() {
    static const std::vector<TCellSpec> cells = {
        {CELL_INT8, int64_t{-128}},
        {CELL_UINT8, int64_t{255}},
        {CELL_INT16, int64_t{-32768}},
        {CELL_UINT16, int64_t{65535}},
        {CELL_INT32, int64_t{-2147483647 - 1}},
        {CELL_UINT32, int64_t{4294967295}},
        {CELL_FLOAT, -2.5},
        {CELL_INT64, int64_t{-5000000000}},
        {CELL_UINT64, uint64_t{18446744073709551615u}},
        {CELL_DOUBLE, 2.75},
        {CELL_TEXT, std::string("12abc")},
        {CELL_TEXT, std::string()},
        {CELL_INT32, std::monostate{}},
        {1, std::string("opaque")},
        {13, std::string("xyz")},
    };
    return cells;
}

} // namespace resultsettest
