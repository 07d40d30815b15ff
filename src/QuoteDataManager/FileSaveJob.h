// One deferred file write handed to the thread pool: the job owns a copy of
// the file contents until it is freed with DeleteFileSaveJob (the pool's
// cleanup DeleteFileSaveJobCallback calls it).
#pragma once

#include <cstdint>
#include <memory>

#include "mfc/mfc.h"
#include "win/win.h"

struct TFileSaveJob
{
    uint8_t market = 127;               // market the file belongs to; 127 when none
    CString path;                       // full path of the file to write
    std::unique_ptr<uint8_t[]> data;    // owned copy of the file contents
    int32_t size = 0;                   // byte count of data
    FILETIME lastWrite{};               // last-write time to give the written file
};

// Makes a job holding a copy of size bytes of data; null when size is negative
// or the copy cannot be allocated.
TFileSaveJob* NewFileSaveJob(uint8_t market, const CString& path, const void* data, int32_t size,
                             const FILETIME& lastWrite);

// Frees the data buffer, the path and the record; a null job is ignored.
void DeleteFileSaveJob(TFileSaveJob* job);
