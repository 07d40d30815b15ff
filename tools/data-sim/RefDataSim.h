// The reference data of the loopback data server: holding changes, the house
// margin and collateral lists, relation pairs and class lists by reference
// type, the two stock-connect lists, delisting and vote information, all made
// from the sample markets.
//
// Each whole-table reply carries a digest of its table in set 1 (column
// "md5"); a request that already carries that digest gets an empty set 0 with
// it. A test (or the program) can replace a table between two requests: its
// digest changes, so the next request of it gets the new rows.
//
// Requests are told apart by message type (RefDataTypes) and read by their
// text as RefDataAskConfig configures them:
//   AddHolding        tradingcode=<symbol or empty>;begindate=...;enddate=...;
//   QFRZRQList        md5=...;                  (also QFCollateralList)
//   MarketRef         typeid=<type>;md5=...;
//   HSGTRef           marketcode=...;exchangecode=<SSE|SZSE>;md5=...;
//   DelistingStock    tradingcode=;md5=...;
//   StockVoteInfo     md5=...;
// Thread-safe: the handlers run on the server's I/O thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DataSimServer.h"
#include "SampleData.h"

namespace datasim {

struct RefDataTypes {
    uint16_t addHolding = 0x120;
    uint16_t qfRzrq = 0x130;
    uint16_t qfCollateral = 0x131;
    uint16_t marketRef = 0x140;
    uint16_t hsgtRef = 0x141;
    uint16_t delisting = 0x142;
    uint16_t voteInfo = 0x143;
};

// The elements of these requests for the "DataServerAsk" element of a host's
// "DataServerAsk.xml" (one line each).
std::string RefDataAskConfig(const RefDataTypes& types = {});

// One security as the tables name it.
struct RefSecurity {
    uint8_t market = 0;
    std::string code;
};
struct RefPair {
    RefSecurity first;
    RefSecurity related;  // market 127 and no code for the one-sided types
};
struct HouseEntry {
    RefSecurity security;
    int allowRz = 0;
    int allowRq = 0;
};

class RefDataSim {
public:
    // The security id of a security in the holding-changes rows; by default
    // its trading symbol ("600000.SSE").
    using SecuidOf = std::function<std::string(const RefSecurity&)>;
    explicit RefDataSim(const std::vector<sampledata::Market>& markets, SecuidOf secuidOf = {});

    // Answers the requests of these types on the server (the server must
    // outlive nothing: the handlers hold this object's state by reference,
    // keep it alive while the server runs).
    void Serve(DataSimServer& server, const RefDataTypes& types = {});

    // Replace a table; its digest changes.
    void SetRefPairs(int type, std::vector<RefPair> pairs);  // 2-5, 7-11, 10001, 10002
    void SetHouseList(bool margin, std::vector<HouseEntry> entries);
    std::vector<RefPair> GetRefPairs(int type) const;
    // Requests answered so far by request name.
    size_t Answered(const std::string& name) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The security ids of the sample security master (SecurityMap.h).
RefDataSim::SecuidOf SampleSecuidOf(const std::vector<sampledata::Market>& markets);

}  // namespace datasim
