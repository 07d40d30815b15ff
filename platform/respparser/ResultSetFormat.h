// Constants of the result-set encoding shared by the decoder and the encoder
// (the encoding itself is written down in RespParser.h).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char kResultSetMagic[4] = {'Q', 'D', 'R', 'S'};
inline constexpr uint16_t kResultSetVersion = 1;
// The fewest bytes a set (column count, row count), a column (type, name
// length) and a row (cell count) can take: counts read from a body are
// checked against them before anything is sized from a count.
inline constexpr size_t kSetMinBytes = 2 + 4;
inline constexpr size_t kColumnMinBytes = 1 + 2;
inline constexpr size_t kRowMinBytes = 2;
