// Entry points through which the host brings the data-server side up and down.
//
// Host order: SetDataServerDataUser and SetDataServerVersion (before requests
// are configured), InitDataServerDataChannel, InitDataServerData,
// InitDataServerDataCommitManager, then the connect request
// (CDataServerConnectAsk); FreeDataServerData at the end. The host calls them
// from one thread.
//
//   - InitDataServerDataChannel creates the data-server channel and hands it to
//     the request dispatcher; a second call, while that channel is registered,
//     creates nothing.
//   - InitDataServerData makes sure the store components and the table of the
//     five data-server managers exist, and creates the manager of every empty
//     slot (security master, finance, holdings, shareholder changes, house
//     lists, in that order).
//   - InitDataServerDataCommitManager registers every manager of the table with
//     the data-request dispatcher (a second call registers them again).
//   - FreeDataServerData takes every manager back from the data-request
//     dispatcher and releases the table's reference; a second call finds the
//     slots empty. InitDataServerData afterwards creates new managers.
#pragma once

#include "QuoteDataApi.h"
#include "mfc/mfc.h"

QUOTEDATA_API void InitDataServerDataChannel();
QUOTEDATA_API void InitDataServerData();
QUOTEDATA_API void InitDataServerDataCommitManager();
// The text appended as "PhoneNum=%s;" to configured requests that ask for it
// (never logged).
QUOTEDATA_API void SetDataServerDataUser(const CString& user);
// The text appended as "Version=%s;" to configured requests that ask for it.
QUOTEDATA_API void SetDataServerVersion(const CString& version);
QUOTEDATA_API void FreeDataServerData();
