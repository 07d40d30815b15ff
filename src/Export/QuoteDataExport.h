// Entry points through which the host brings the quote side up and down.
// Host order: InitQuoteData, SetQuoteMarketInitUseBriefXML,
// InitQuoteDataChannel, InitDataCommitManager, then the data-server entry
// points and the connect requests; FreeQuoteData at the end.
// InitQuoteData must be called on a thread that runs a message loop: the
// market manager's and the cache manager's timers fire there.
#pragma once

#include "QuoteDataApi.h"

// The host's report hook: four texts ("QuoteData", a title, "", a detail).
// The root table (QuoteDataManager.h) stores it.
typedef void (*TQuoteReportHook)(const char*, const char*, const char*, const char*);

// Stores the log handle and the report hook, starts the root table, then the
// request framework's thread (CAskDispatcher::StartThread).
QUOTEDATA_API void InitQuoteData(void* logHandle, TQuoteReportHook reportHook);

// Chooses the brief market initialisation (creates the market manager,
// uninitialised, when it does not exist yet).
QUOTEDATA_API void SetQuoteMarketInitUseBriefXML(bool useBrief);

// Creates the main and the extended quote channel and hands them to the
// request dispatcher.
QUOTEDATA_API void InitQuoteDataChannel();

// Creates the six quote-side data managers and hands them to the data-request
// dispatcher, in the order K-line, file, history info, report, capital flow,
// ex-rights. Called once.
QUOTEDATA_API void InitDataCommitManager();

// Stores one received packet; request is the request bytes of the slot the
// packet answers, null for an unsolicited packet.
QUOTEDATA_API void SaveQuoteData(void* packet, int length, void* request);

// Stops the request framework's thread, shuts the quote side down and forgets
// the log handle and the report hook.
QUOTEDATA_API void FreeQuoteData();
