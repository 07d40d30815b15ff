// Quote packets as a server sends them, for tests. The reply forms the loopback server speaks are
// built by its own builders (QuoteSimServer.h), so a test and the server can never disagree about
// them; these add the forms a test needs beyond what a good server sends (a bare head, an error
// without text, compressed packets whose size fields lie). The LoginAsk a client sends is checked
// against hand-written bytes in the session tests, independently of every builder here.
#pragma once

#include <cstdint>
#include <vector>

#include "QuoteSimServer.h"
#include "vekdatabase/vekdatabase.h"

// {type, u16 index} and the body.
std::vector<uint8_t> QuotePacket(uint8_t type, uint16_t index, std::vector<uint8_t> body = {});
// An ErrorAsk for the failed request {type, index}: code and NUL-terminated text (none when null).
std::vector<uint8_t> ErrorPacket(uint8_t failedType, uint16_t failedIndex, uint16_t code, const char* text = "bad");
// A MarketStatusAsk reply {market, initialised, date, checksum}.
using TStatusRecord = quotesim::MarketStatus;
std::vector<uint8_t> MarketStatusPacket(uint16_t index, const std::vector<TStatusRecord>& records);
// {0x11; index of inner; src size; compressed size; zlib bytes of inner}; the size fields can be
// overridden.
std::vector<uint8_t> CompressedPacket(const std::vector<uint8_t>& inner, int64_t srcSize = -1,
                                      int64_t compressSize = -1);
// The 16-byte login reply.
std::vector<uint8_t> LoginReply(uint8_t retCode, int version, int onLine, int maxLine);

// The bytes a request built into its request data (empty when it built none).
std::vector<uint8_t> BytesOf(const CQuoteAskData& data);
