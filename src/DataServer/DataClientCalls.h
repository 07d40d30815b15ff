// The data-client library calls of the data-server side, through one table so
// that tests can put a scripted fake in the library's place.
#pragma once

#include "dataclient/DataClient.h"

struct TDataClientCalls {
    decltype(&DataClientApi_Login) Login;
    decltype(&DataClientApi_Logout) Logout;
    decltype(&DataClientApi_SendAsync) SendAsync;
    decltype(&DataClientApi_GetResponseByHandle) GetResponseByHandle;
    decltype(&DataClientApi_GetPacketHeadExByHandle) GetPacketHeadExByHandle;
    decltype(&DataClientApi_DestroyResponseHandle) DestroyResponseHandle;
    decltype(&DataClientApi_ReleaseHeadEx) ReleaseHeadEx;
    decltype(&DataClientApi_GetEnCryptInfoByHeadEx) GetEnCryptInfoByHeadEx;
    decltype(&DataClientApi_GetCompressInfoByHeadEx) GetCompressInfoByHeadEx;
    decltype(&DataClientApi_Uncompress) Uncompress;
    decltype(&DataClientApi_ReleaseUncompress) ReleaseUncompress;
};

// The library's own calls.
const TDataClientCalls& RealDataClientCalls();
// The table in use (the library's unless a test replaced it).
const TDataClientCalls& DataClientCalls();
// Tests: use `calls` (kept by pointer; null goes back to the library's).
void SetDataClientCallsForTest(const TDataClientCalls* calls);
