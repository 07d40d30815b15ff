/*
 * Turns the sample markets into text tables and answers seven request types from them. The
 * constructor picks securities by position and builds the tables; Serve registers handlers that
 * find a table at request time and pass it to Answer for encoding. Object and handlers share one
 * State, whose mutex guards setters, getters and handlers. A table must be sealed after its last
 * row, since Answer compares the stored digest with the one in the request to decide whether to
 * send rows. Holding changes are built per request instead and carry no digest.
 */
#include "RefDataSim.h"

#include <cstdio>

#include "DataServerExchangeCode.h"
#include "SecurityMap.h"
#include "respparser/ResultSetEncoder.h"

namespace datasim {

namespace {

constexpr int kOneSidedTypes[] = {2, 3, 4, 5, 11, 10001, 10002};
constexpr int kTwoSidedTypes[] = {7, 8, 9, 10};

std::string Exchange(uint8_t market) { return MarketIDToDataServerExchangeCode(static_cast<char>(market)); }
std::string Symbol(const RefSecurity& s) { return s.code + "." + Exchange(s.market); }

// A digest of a table's text in 32 hexadecimal digits (two FNV-1a words).
std::string Digest(const std::string& text)
{
    // Both words read the same bytes, but b has another start value and adds a constant at each
    // step, so the halves of the digest differ.
    uint64_t a = 1469598103934665603ULL, b = 1099511628211ULL ^ 0x9E3779B97F4A7C15ULL;
    for (unsigned char c : text) {
        a = (a ^ c) * 1099511628211ULL;
        b = (b ^ c) * 1099511628211ULL + 0x5bd1e995ULL;
    }
    // Two words of 16 digits and the terminating NUL.
    char out[33];
    std::snprintf(out, sizeof(out), "%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    return out;
}

// The value of key in "key=value;key=value;" (empty when absent).
std::string Value(const std::string& text, const std::string& key) { return RequestValue(text, key + "="); }

std::string Date(int32_t yyyymmdd, int dayOffset = 0)
{
    // For 20240620 and offset 11 the day becomes 31, which rolls to 3 in month 7: 2024-07-03. A
    // negative offset does not go back a month: day 2 with offset -3 gives -1, which is printed as
    // 01.
    int y = yyyymmdd / 10000, m = yyyymmdd / 100 % 100, d = yyyymmdd % 100 + dayOffset;
    while (d > 28) {  // keep it a valid date without a calendar: roll into the next month
        d -= 28;
        if (++m > 12) {
            m = 1;
            ++y;
        }
    }
    char out[48];
    std::snprintf(out, sizeof(out), "%04d-%02d-%02d", y, m, d < 1 ? 1 : d);
    return out;
}

// One table: its rows already encoded as text cells, and its digest.
struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::string digest;

    // Call this after the last change to columns or rows. An unsealed table has an empty digest,
    // which a request without md5 would match, and so it would get no rows.
    void Seal()
    {
        // The separators make cell borders count: the cells "ab" and "c" give "ab,c,", while "a"
        // and "bc" give "a,bc,".
        std::string all;
        for (const auto& c : columns)
            all += c + "|";
        for (const auto& row : rows) {
            for (const auto& cell : row)
                all += cell + ",";
            all += "\n";
        }
        digest = Digest(all);
    }
};

// Set 0 of the table (empty when the asker holds this digest), set 1 the digest.
Reply Answer(const Table& t, const std::string& askerDigest, bool withDigest = true)
{
    CResultSetEncoder enc;
    enc.BeginSet();
    for (const auto& c : t.columns)
        enc.AddColumn(c, CELL_TEXT);
    // The columns are already in the set, so an asker that is up to date still gets a well-formed
    // set 0. Without a digest there is nothing to compare, and the rows are sent whatever the
    // request held.
    if (askerDigest != t.digest || !withDigest) {
        for (const auto& row : t.rows) {
            enc.BeginRow();
            for (const auto& cell : row)
                enc.AddText(cell);
        }
    }
    if (withDigest) {
        enc.BeginSet();
        enc.AddColumn("md5", CELL_TEXT);
        enc.BeginRow();
        enc.AddText(t.digest);
    }
    const std::vector<uint8_t> body = enc.Finish();
    Reply reply;
    reply.body.assign(body.begin(), body.end());
    return reply;
}

Table PairTable(int type, const std::vector<RefPair>& pairs)
{
    Table t;
    // These two types use a two-column layout; any other type number, including 0 for an unknown
    // one, gets the four-column layout.
    const bool hsgt = type == 10001 || type == 10002;
    if (hsgt)
        t.columns = {"tradingcode", "exchangecode"};
    else
        t.columns = {"tradingcode", "exchange", "ref_tradingcode", "ref_exchange"};
    // A pair without a related code gets an empty ref_exchange as well, so its placeholder market
    // is not translated into an exchange name.
    for (const RefPair& p : pairs) {
        if (hsgt)
            t.rows.push_back({p.first.code, Exchange(p.first.market)});
        else
            t.rows.push_back({p.first.code, Exchange(p.first.market), p.related.code,
                              p.related.code.empty() ? std::string() : Exchange(p.related.market)});
    }
    t.Seal();
    return t;
}

Table HouseTable(bool margin, const std::vector<HouseEntry>& entries)
{
    Table t;
    t.columns = margin ? std::vector<std::string>{"tradingcode", "allow_rz", "allow_rq", "rzbzjbl", "rqbzjbl"}
                       : std::vector<std::string>{"tradingcode", "zkbl"};
    // The ratio cells are fixed text. Collateral rows ignore the allow flags, so changing only
    // those flags leaves the collateral digest as it was.
    for (const HouseEntry& e : entries) {
        if (margin)
            t.rows.push_back({Symbol(e.security), std::to_string(e.allowRz), std::to_string(e.allowRq), "0.5", "0.5"});
        else
            t.rows.push_back({Symbol(e.security), "0.7"});
    }
    t.Seal();
    return t;
}

}  // namespace

std::string RefDataAskConfig(const RefDataTypes& types)
{
    // The arguments after the format must stay in the order of the elements, since each %x takes
    // the next type. snprintf cuts off text that does not fit, so enlarge the buffer when adding
    // many elements.
    char text[2048];
    std::snprintf(text, sizeof(text),
                  "<AddHolding ReqType=\"%x\" NeedUser=\"0\" NeedVersion=\"0\" "
                  "StrData=\"tradingcode=[tradingcode];begindate=[begindate];enddate=[now];\"/>\n"
                  "<QFRZRQList ReqType=\"%x\" AskInterval=\"600\" NeedUser=\"0\" NeedVersion=\"0\" "
                  "StrData=\"md5=[md5];\"/>\n"
                  "<QFCollateralList ReqType=\"%x\" AskInterval=\"600\" NeedUser=\"0\" NeedVersion=\"0\" "
                  "StrData=\"md5=[md5];\"/>\n"
                  "<MarketRef ReqType=\"%x\" NeedUser=\"0\" NeedVersion=\"0\" StrData=\"typeid=[typeid];md5=[md5];\"/>\n"
                  "<HSGTRef ReqType=\"%x\" NeedUser=\"0\" NeedVersion=\"0\" "
                  "StrData=\"marketcode=[marketcode];exchangecode=[exchangecode];md5=[md5];\"/>\n"
                  "<DelistingStock ReqType=\"%x\" NeedUser=\"0\" NeedVersion=\"0\" "
                  "StrData=\"tradingcode=[tradingcode];md5=[md5];\"/>\n"
                  "<StockVoteInfo ReqType=\"%x\" NeedUser=\"0\" NeedVersion=\"0\" StrData=\"md5=[md5];\"/>\n",
                  types.addHolding, types.qfRzrq, types.qfCollateral, types.marketRef, types.hsgtRef,
                  types.delisting, types.voteInfo);
    return text;
}

RefDataSim::SecuidOf SampleSecuidOf(const std::vector<sampledata::Market>& markets)
{
    // The returned function shares ownership of the map, so it stays valid after this call and can
    // be copied cheaply. A security missing from the map falls back to its symbol.
    auto ids = std::make_shared<std::map<std::string, std::string>>();
    for (const SecurityRow& row : SampleSecurityRows(markets))
        (*ids)[row.symbol] = row.secuid;
    return [ids](const RefSecurity& s) {
        auto it = ids->find(Symbol(s));
        return it == ids->end() ? Symbol(s) : it->second;
    };
}

struct RefDataSim::State {
    mutable std::mutex mutex;
    SecuidOf secuidOf;
    int32_t date = 0;
    std::vector<RefSecurity> shares;  // A shares of both markets, in market order
    // pairs holds what GetRefPairs returns and pairTables the encoded form that is served;
    // SetRefPairs replaces both under one lock to keep them in step.
    std::map<int, std::vector<RefPair>> pairs;
    std::map<int, Table> pairTables;
    std::vector<HouseEntry> margin, collateral;
    Table marginTable, collateralTable, delisting, vote;
    // Counts requests by name, including those answered without rows because the digest matched.
    std::map<std::string, size_t> answered;
};

RefDataSim::RefDataSim(const std::vector<sampledata::Market>& markets, SecuidOf secuidOf)
    : m_state(std::make_shared<State>())
{
    State& s = *m_state;
    // The function runs later inside the holding handler with the mutex held, so it must not call
    // back into this object, or it would deadlock.
    s.secuidOf = secuidOf ? std::move(secuidOf) : SecuidOf([](const RefSecurity& r) { return Symbol(r); });
    std::vector<RefSecurity> sh, sz, indexes;
    for (const sampledata::Market& m : markets) {
        // The last market in the list decides the date used for all tables.
        s.date = m.date;
        for (const sampledata::Security& sec : m.securities) {
            RefSecurity r{m.id, sec.code};
            // Indexes are collected from any market. Other securities are kept only for markets 0
            // and 1, the rest are dropped.
            if (sec.type == 0x100)
                indexes.push_back(r);
            else if (m.id == 0)
                sh.push_back(r);
            else if (m.id == 1)
                sz.push_back(r);
        }
    }
    s.shares = sh;
    s.shares.insert(s.shares.end(), sz.begin(), sz.end());
    // Drops the first three characters: "600000" gives "000", from which the related codes below
    // are made, such as "730000".
    auto tail = [](const std::string& code) { return code.size() > 3 ? code.substr(3) : code; };
    auto oneSided = [](const std::vector<RefSecurity>& list, size_t from, size_t count) {
        // A start beyond the end of the list gives no pairs, so a small sample leaves some types
        // empty rather than failing.
        std::vector<RefPair> out;
        for (size_t i = from; i < list.size() && out.size() < count; ++i)
            out.push_back({list[i], {127, ""}});
        return out;
    };
    std::map<int, std::vector<RefPair>> pairs;
    pairs[2] = oneSided(indexes, 0, indexes.size());
    pairs[3] = oneSided(sh, 40, 3);
    pairs[4] = oneSided(sh, 0, 5);
    pairs[5] = oneSided(sz, 0, 4);
    pairs[11] = oneSided(sz, 10, 3);
    pairs[10001] = oneSided(sh, 0, 20);
    pairs[10002] = oneSided(sz, 0, 20);
    for (size_t i = 0; i < sh.size() && i < 5; ++i) {
        pairs[7].push_back({sh[i], {0, "730" + tail(sh[i].code)}});
        // Takes the share five places further on, or the share itself when the list is too short,
        // while the related code still comes from share i.
        pairs[8].push_back({sh[i + 5 < sh.size() ? i + 5 : i], {0, "110" + tail(sh[i].code)}});
        pairs[9].push_back({sh[i], {0, "900" + tail(sh[i].code)}});
        pairs[10].push_back({sh[i], {72, "0" + tail(sh[i].code).substr(0, 4)}});
    }
    // SetRefPairs takes the mutex itself, so the constructor must not hold it here.
    for (auto& [type, list] : pairs)
        SetRefPairs(type, std::move(list));

    std::vector<HouseEntry> margin, collateral;
    // Margin takes positions 0, 2, 4 and so on, with allowRq set at 0, 4, 8; collateral takes 0,
    // 3, 6. Position 2 is thus margin only with allowRq 0, and position 0 is in both lists.
    for (size_t i = 0; i < s.shares.size(); ++i) {
        if (i % 2 == 0)
            margin.push_back({s.shares[i], 1, i % 4 == 0 ? 1 : 0});
        if (i % 3 == 0)
            collateral.push_back({s.shares[i], 0, 0});
    }
    SetHouseList(true, std::move(margin));
    SetHouseList(false, std::move(collateral));

    s.delisting.columns = {"tradingcode", "tradeexplain", "tradetype", "tradetime", "removetime", "publdate",
                           "secucategorycode"};
    // Without a market 0 share the table keeps its columns and has no rows; it is still sealed, so
    // its digest is valid.
    if (!sh.empty())
        s.delisting.rows.push_back({Symbol(sh.back()), "delisting period", "1", Date(s.date, -3), Date(s.date, 11),
                                    Date(s.date, -5), "1"});
    s.delisting.Seal();
    s.vote.columns = {"market", "stkcode", "ann_date", "meeting_date", "smtgrec_date", "date"};
    if (sh.size() > 1)
        s.vote.rows.push_back({"SSE", sh[1].code, Date(s.date, -20), Date(s.date), Date(s.date, -7), Date(s.date)});
    s.vote.Seal();
}

void RefDataSim::SetRefPairs(int type, std::vector<RefPair> pairs)
{
    std::lock_guard lock(m_state->mutex);
    // The table must be built before the next line moves the pairs away.
    m_state->pairTables[type] = PairTable(type, pairs);
    m_state->pairs[type] = std::move(pairs);
}

std::vector<RefPair> RefDataSim::GetRefPairs(int type) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->pairs.find(type);
    return it == m_state->pairs.end() ? std::vector<RefPair>() : it->second;
}

void RefDataSim::SetHouseList(bool margin, std::vector<HouseEntry> entries)
{
    // As in SetRefPairs, the table is built from the entries before they are moved, and the lock
    // keeps a handler from encoding a half-replaced table.
    std::lock_guard lock(m_state->mutex);
    (margin ? m_state->marginTable : m_state->collateralTable) = HouseTable(margin, entries);
    (margin ? m_state->margin : m_state->collateral) = std::move(entries);
}

size_t RefDataSim::Answered(const std::string& name) const
{
    std::lock_guard lock(m_state->mutex);
    // Uses find rather than the index operator, so asking for an unknown name returns 0 without
    // adding an entry.
    auto it = m_state->answered.find(name);
    return it == m_state->answered.end() ? 0 : it->second;
}

void RefDataSim::Serve(DataSimServer& server, const RefDataTypes& types)
{
    // Each handler keeps its own copy of this pointer, so the state lives as long as a handler
    // does. Later calls to the setters reach the handlers through it.
    std::shared_ptr<State> state = m_state;
    // The member pointer is resolved at each request, not here, so a replaced table is served from
    // the next request on.
    auto table = [state](const char* name, Table State::*member) {
        return [state, name, member](const Received& r) {
            std::lock_guard lock(state->mutex);
            ++state->answered[name];
            return Answer((*state).*member, Value(r.body, "md5"));
        };
    };
    server.SetHandler(types.qfRzrq, table("QFRZRQList", &State::marginTable));
    server.SetHandler(types.qfCollateral, table("QFCollateralList", &State::collateralTable));
    server.SetHandler(types.delisting, table("DelistingStock", &State::delisting));
    server.SetHandler(types.voteInfo, table("StockVoteInfo", &State::vote));
    server.SetHandler(types.marketRef, [state](const Received& r) {
        std::lock_guard lock(state->mutex);
        ++state->answered["MarketRef"];
        // A missing or non-numeric typeid becomes 0. A type without a table gets the four columns
        // without rows, plus the digest of that empty table.
        auto it = state->pairTables.find(std::atoi(Value(r.body, "typeid").c_str()));
        if (it == state->pairTables.end())
            return Answer(PairTable(0, {}), Value(r.body, "md5"));
        return Answer(it->second, Value(r.body, "md5"));
    });
    server.SetHandler(types.hsgtRef, [state](const Received& r) {
        std::lock_guard lock(state->mutex);
        ++state->answered["HSGTRef"];
        // Any exchangecode other than "SZSE", also a missing one, selects 10001. The constructor
        // creates both tables, so the lookup below finds an entry.
        const int type = Value(r.body, "exchangecode") == "SZSE" ? 10002 : 10001;
        return Answer(state->pairTables[type], Value(r.body, "md5"));
    });
    server.SetHandler(types.addHolding, [state](const Received& r) {
        std::lock_guard lock(state->mutex);
        ++state->answered["AddHolding"];
        const std::string wanted = Value(r.body, "tradingcode");
        Table t;
        t.columns = {"secuid", "date", "80005", "80006", "80007", "80008", "80009", "80010",
                     "80011", "80012", "80013", "80014", "80015"};
        // Only the first five shares have holding changes. A wanted symbol outside them gets
        // columns without rows, and an empty one gets up to ten rows, two per share.
        for (size_t i = 0; i < state->shares.size() && i < 5; ++i) {
            const RefSecurity& sec = state->shares[i];
            if (!wanted.empty() && wanted != Symbol(sec))
                continue;
            // The two rows lie 7 and 14 days back: for 20240620 a "buy" on 2024-06-13 and a "sell"
            // on 2024-06-06.
            for (int k = 0; k < 2; ++k)
                t.rows.push_back({state->secuidOf(sec), Date(state->date, -7 * (k + 1)), "holder " + std::to_string(k),
                                  k ? "sell" : "buy", "A", std::to_string(1000 * (i + 1)), "0.5", "1.25", "2", "3",
                                  "4", "5", k ? "0" : "1"});
        }
        // This table is never sealed, so it must be answered without a digest.
        return Answer(t, std::string(), false);
    });
}

}  // namespace datasim
