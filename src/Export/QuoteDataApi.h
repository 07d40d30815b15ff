// The export mark of the host API.
//
// libquotedata.so is built with hidden visibility (inline members hidden too):
// only what carries QUOTEDATA_API is exported. Marked are the entry points
// (QuoteDataExport.h), the classes and functions of src/Export (facades, value
// types, period and market tables) and the request classes a host commits
// (connect, real-time list, file, market requests). Everything else of the
// library is internal: tests, benchmarks, fuzz targets and tools that need it
// link the internal static library built from the same objects.
//
// The platform libraries (platform/) are not built hidden: each one's headers
// are its interface, to this library and to the host alike, and those headers
// declare everything with default visibility.
#pragma once

#define QUOTEDATA_API __attribute__((visibility("default")))
