/*
 * Packs a deferred file write into a self-contained heap record, so the caller's buffer is no
 * longer needed afterwards.
 */
#include "FileSaveJob.h"

#include <cstring>
#include <new>

TFileSaveJob* NewFileSaveJob(uint8_t market, const CString& path, const void* data, int32_t size,
                             const FILETIME& lastWrite)
{
    if (size < 0 || (size > 0 && !data))
        return nullptr;
    TFileSaveJob* job = new (std::nothrow) TFileSaveJob();
    if (!job)
        return nullptr;
    // Size 0 still gets one byte, so a null buffer below can only mean that allocation failed.
    job->data.reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
    if (!job->data) {
        delete job;
        return nullptr;
    }
    if (size > 0)
        std::memcpy(job->data.get(), data, static_cast<size_t>(size));
    job->market = market;
    job->path = path;
    job->size = size;
    job->lastWrite = lastWrite;
    return job;
}

void DeleteFileSaveJob(TFileSaveJob* job) { delete job; }
