/*
 * Keeps the active call table behind one atomic pointer, so a replacement switches all calls
 * together.
 */
#include "DataClientCalls.h"

#include <atomic>

namespace {

// The initialisers are positional and must follow the field order of TDataClientCalls.
const TDataClientCalls kReal = {
    DataClientApi_Login,
    DataClientApi_Logout,
    DataClientApi_SendAsync,
    DataClientApi_GetResponseByHandle,
    DataClientApi_GetPacketHeadExByHandle,
    DataClientApi_DestroyResponseHandle,
    DataClientApi_ReleaseHeadEx,
    DataClientApi_GetEnCryptInfoByHeadEx,
    DataClientApi_GetCompressInfoByHeadEx,
    DataClientApi_Uncompress,
    DataClientApi_ReleaseUncompress,
};

std::atomic<const TDataClientCalls*> g_calls{&kReal};

}  // namespace

const TDataClientCalls& RealDataClientCalls() { return kReal; }

const TDataClientCalls& DataClientCalls() { return *g_calls.load(std::memory_order_acquire); }

void SetDataClientCallsForTest(const TDataClientCalls* calls)
{
    // Release pairs with the acquire load, so readers see a filled table.
    g_calls.store(calls ? calls : &kReal, std::memory_order_release);
}
