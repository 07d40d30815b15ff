/*
 * Turns one binary request over a list of securities into one binary reply, using a map of quotes
 * that it only reads. AnswerListAsk reads the type and index and passes the reader, now just
 * behind them, to the answer function for that type. These functions check that the announced
 * entries fit into the remaining bytes before they build a reply, and return an empty one if not.
 * Nothing is kept between calls; the subscription list goes back through the caller's pointers.
 * Capital-flow figures come from one function, so field replies and blocks agree for the same
 * quote.
 */
#include "QuoteSimLists.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <cstring>

#include "QuoteSimServer.h"
#include "vekutil/ByteReader.h"

namespace quotesim {

namespace {

// 2 + 10 * 4 = 42 bytes for the head and for an item, so the reply announces this size twice.
constexpr uint16_t kCapitalFlowPartSize = 42;  // head {u16; 10 f32}, item {i16 key; 10 f32}
constexpr int16_t kCapitalFlowKeys[] = {1, 3, 9};

// The key {u8 market; code[10]} at the reader's position.
bool ReadKey(ByteReader& p, ListQuoteKey* key)
{
    // Takes 1 + 10 = 11 bytes, the entry size that the callers' fits checks count with.
    key->first = p.u8();
    return p.text(key->second, 10);
}

// One report field of a quote (false for a field the server does not serve).
bool FieldValue(const StockQuote& q, uint8_t field, uint32_t* bits)
{
    float v = 0;
    switch (field) {
    case 1: v = q.prevClose; break;
    case 2: v = q.open; break;
    case 3: v = q.high; break;
    case 4: v = q.low; break;
    case 5: v = q.last; break;
    case 6: v = q.volume; break;
    case 7: v = q.amount; break;
    case 28: v = float(q.count); break;
    case 34: v = q.inner; break;
    case 36: v = q.lastVolume; break;
    default:
        // After the two net figures, 66 to 115 run through the ten values five times: 66 and 76
        // both give flow[0], 75 and 115 give flow[9].
        if (field < 64 || field > 115) return false;
        float flow[10];
        CapitalFlowValues(q, 0, flow);
        // 64 and 65 the two net figures, the rest the classes in turn.
        if (field == 64) v = flow[0] - flow[5];
        else if (field == 65) v = (flow[1] + flow[2] + flow[3] + flow[4]) - (flow[6] + flow[7] + flow[8] + flow[9]);
        else v = flow[(field - 66) % 10];
        break;
    }
    // Copies the bit pattern without converting the number: 1.0f becomes 0x3F800000.
    std::memcpy(bits, &v, sizeof(v));
    return true;
}

Bytes AnswerReportFields(uint16_t index, ByteReader& p, const ListQuotes& quotes)
{
    const uint16_t nFields = p.u16();
    const uint32_t nKeys = p.u32();
    std::vector<uint8_t> fields(nFields);
    for (uint8_t& f : fields) f = p.u8();
    // Checks all keys at once, so the loop below can read them without testing each.
    if (!p.ok() || !p.fits(nKeys, 11)) return {};
    Bytes out;
    ByteWriter w(out);
    w.u8(kReportMultiFieldSubAsk);
    w.u16(index);
    // Holds the place of the item count, which is known only after the walk.
    w.u32(0);
    uint32_t n = 0;
    for (uint32_t pos = 0; pos < nKeys; ++pos) {
        ListQuoteKey key;
        ReadKey(p, &key);
        auto it = quotes.find(key);
        // A security that is not held gives no items, yet pos still counts it: with the second of
        // three keys unknown, the items carry positions 0 and 2.
        if (it == quotes.end()) continue;
        for (uint8_t f : fields) {
            uint32_t bits = 0;
            if (!FieldValue(it->second, f, &bits)) continue;
            w.u8(f);
            w.u32(pos);
            w.u32(bits);
            ++n;
        }
    }
    // Fills in the count at offset 3, behind the u8 type and the u16 index.
    std::memcpy(out.data() + 3, &n, sizeof(n));
    return out;
}

Bytes AnswerCapitalFlow(uint16_t index, ByteReader& p, const ListQuotes& quotes, std::vector<ListQuoteKey>* subscribe)
{
    p.skip(2);  // the constant 1
    const int16_t n = p.i16();
    // The count is signed, so a negative one must be refused before the cast makes it huge. An
    // entry is 2 + 11 = 13 bytes.
    if (!p.ok() || n < 0 || !p.fits(uint64_t(n), 13)) return {};
    std::vector<std::pair<uint16_t, StockQuote>> blocks;
    for (int16_t pos = 0; pos < n; ++pos) {
        p.skip(2);  // the host's serial
        ListQuoteKey key;
        ReadKey(p, &key);
        // Subscribes the key even when it is not held or has no capital flow; only the reply
        // leaves such keys out.
        subscribe->push_back(key);
        auto it = quotes.find(key);
        if (it != quotes.end() && HasCapitalFlow(key, it->second)) blocks.emplace_back(uint16_t(pos), it->second);
    }
    return BuildCapitalFlowReply(index, blocks);
}

Bytes AnswerRecentClose(uint16_t index, ByteReader& p, const ListQuotes& quotes)
{
    const uint32_t n = p.u32();
    if (!p.ok() || !p.fits(n, 11)) return {};
    Bytes out;
    ByteWriter w(out);
    w.u8(kRecentNaturalClosePriceAsk);
    w.u16(index);
    w.u32(n);
    // The size of the values behind each key: 4 floats of 4 bytes.
    w.u16(16);
    // Each requested key gets an item, held or not, which is why n could be written up front.
    for (uint32_t i = 0; i < n; ++i) {
        ListQuoteKey key;
        ReadKey(p, &key);
        w.u8(key.first);
        w.text(key.second.c_str(), 10);
        auto it = quotes.find(key);
        if (it == quotes.end()) {
            float none = 0;
            std::memcpy(&none, &kNoRecentCloseBits, sizeof(none));
            for (float f : {none, 0.0f, 0.0f, 0.0f}) w.f32(f);
            continue;
        }
        // Week, month, quarter and year closes drift back from the previous close.
        const float prev = it->second.prevClose;
        // Rounded to two decimals: a previous close of 12.34 gives 12.34, 11.97, 11.48 and 10.86.
        for (double share : {1.0, 0.97, 0.93, 0.88}) w.f32(float(std::lround(prev * share * 100.0) / 100.0));
    }
    return out;
}

// A selector {u8 market; u16 type} of a class request and the held securities of that market and
// type word, in key order.
struct Selector {
    uint8_t market = 0;
    uint16_t type = 0;
    // Iterators into the caller's map, valid as long as its entries are not erased.
    std::vector<ListQuotes::const_iterator> held;
};

// The `count` selectors at the reader's position (false when the request is too short for them).
bool ReadSelectors(ByteReader& p, uint32_t count, const ListQuotes& quotes, std::vector<Selector>* out)
{
    // Stands before the resize, so the count cannot ask for more selectors than the request has
    // bytes for, at 1 + 2 bytes each.
    if (!p.fits(count, 3)) return false;
    out->resize(count);
    for (Selector& s : *out) {
        s.market = p.u8();
        s.type = p.u16();
        // Keys sort by market and then code, and an empty code sorts first, so the walk starts at
        // the market's first security and ends at the next market.
        for (auto it = quotes.lower_bound({s.market, std::string()}); it != quotes.end() && it->first.first == s.market;
             ++it)
            if (it->second.type == s.type) s.held.push_back(it);
    }
    return p.ok();
}

// The nine summary lists: each ranks the securities by one figure of the quote, in its order.
double Percent(double part, double whole) { return whole > 0 ? part / whole * 100.0 : 0.0; }
// Goes to double before subtracting. With 10 before and 10.5 now it gives 5; a previous close of 0
// gives 0 through Percent.
float ChangeRate(const StockQuote& q) { return float(Percent(double(q.last) - q.prevClose, q.prevClose)); }
float Amplitude(const StockQuote& q) { return float(Percent(double(q.high) - q.low, q.prevClose)); }
float SinceOpen(const StockQuote& q) { return float(Percent(double(q.last) - q.open, q.open)); }
float Volume(const StockQuote& q) { return q.volume; }
// Outer volume is volume minus inner, so outer minus inner is volume - 2 * inner: 1000 with 400
// inner gives 200, or 20%.
float OuterLead(const StockQuote& q) { return float(Percent(double(q.volume) - 2.0 * q.inner, q.volume)); }
float Amount(const StockQuote& q) { return q.amount; }

struct SummaryList {
    float (*value)(const StockQuote&);
    bool descending;
};
// The order of the rows is the order of the lists in the reply. Keep as many rows as
// kSummaryListCount: a missing one would hold a null function pointer, which AnswerSummarySort
// calls.
constexpr SummaryList kSummaryLists[kSummaryListCount] = {
    {ChangeRate, true}, {ChangeRate, false}, {Amplitude, true}, {SinceOpen, true}, {SinceOpen, false},
    {Volume, true},     {OuterLead, true},   {OuterLead, false}, {Amount, true},
};

// One item {u8 present; u32 value} of a report-field reply.
void WriteFieldItem(ByteWriter& w, const StockQuote* q, uint8_t field)
{
    // An absent value still takes its five bytes, because the reader matches items to securities
    // by place alone.
    uint32_t bits = 0;
    const bool present = q != nullptr && FieldValue(*q, field, &bits);
    w.u8(present ? 1 : 0);
    w.u32(present ? bits : 0);
}

Bytes AnswerClassReportField(uint16_t index, ByteReader& p, const ListQuotes& quotes)
{
    const uint8_t field = p.u8();
    const uint16_t m = p.u16();
    std::vector<Selector> selectors;
    if (!p.ok() || !ReadSelectors(p, m, quotes, &selectors)) return {};
    Bytes out;
    ByteWriter w(out);
    w.u8(kClassReportFieldAsk);
    w.u16(index);
    w.u16(m);
    for (const Selector& s : selectors) {
        // The count travels as u16. Writing and looping over the same capped number keeps the
        // announced and the sent items equal.
        const size_t count = std::min<size_t>(s.held.size(), 0xFFFF);
        w.u8(s.market);
        w.u16(s.type);
        w.u16(uint16_t(count));
        for (size_t i = 0; i < count; ++i) WriteFieldItem(w, &s.held[i]->second, field);
    }
    return out;
}

Bytes AnswerStockReportField(uint16_t index, ByteReader& p, const ListQuotes& quotes)
{
    const uint8_t field = p.u8();
    const uint16_t n = p.u16();
    if (!p.ok() || !p.fits(n, 11)) return {};
    Bytes out;
    ByteWriter w(out);
    w.u8(kStockReportFieldAsk);
    w.u16(index);
    w.u16(n);
    // The items carry no code or position, so they must follow the request's order without gaps;
    // an unknown security passes a null quote.
    for (uint16_t i = 0; i < n; ++i) {
        ListQuoteKey key;
        ReadKey(p, &key);
        auto it = quotes.find(key);
        WriteFieldItem(w, it == quotes.end() ? nullptr : &it->second, field);
    }
    return out;
}

Bytes AnswerSummarySort(uint16_t index, ByteReader& p, const ListQuotes& quotes)
{
    const int16_t size = p.i16();
    const int16_t m = p.i16();
    std::vector<Selector> selectors;
    // Negative numbers are refused before m is cast to unsigned.
    if (!p.ok() || size < 0 || m < 0 || !ReadSelectors(p, uint32_t(m), quotes, &selectors)) return {};
    // Every held security of the selectors once, in key order.
    std::vector<ListQuotes::const_iterator> pool;
    for (const Selector& s : selectors)
        for (ListQuotes::const_iterator it : s.held) pool.push_back(it);
    auto byKey = [](ListQuotes::const_iterator a, ListQuotes::const_iterator b) { return a->first < b->first; };
    // Brings repeated entries together, which unique needs. The same selector sent twice with
    // three securities gives six entries here and three after the erase.
    std::sort(pool.begin(), pool.end(), byKey);
    pool.erase(std::unique(pool.begin(), pool.end()), pool.end());

    Bytes out;
    ByteWriter w(out);
    w.u8(kSummarySortAsk);
    w.u16(index);
    std::vector<std::pair<float, ListQuotes::const_iterator>> ranked(pool.size());
    for (const SummaryList& list : kSummaryLists) {
        // Refilled in key order for each list: the stable sort keeps ties in the order it finds,
        // which would otherwise be that of the list before.
        for (size_t i = 0; i < pool.size(); ++i) ranked[i] = {list.value(pool[i]->second), pool[i]};
        // The list's order on its value; equal values in key order (the pool's).
        std::stable_sort(ranked.begin(), ranked.end(), [&list](const auto& a, const auto& b) {
            return list.descending ? a.first > b.first : a.first < b.first;
        });
        // Writes exactly `size` records of 1 + 10 + 4 + 4 = 19 bytes per list, so a reader can
        // find the next list by counting. A size of 2 makes a reply of 3 + 9 * 2 * 19 = 345 bytes.
        for (int16_t r = 0; r < size; ++r) {
            if (size_t(r) < ranked.size()) {
                const auto& [value, it] = ranked[size_t(r)];
                w.u8(it->first.first);
                w.text(it->first.second.c_str(), 10);
                w.f32(it->second.last);
                w.f32(value);
            } else {
                // Fills up a list that has run out of securities.
                w.u8(0);
                w.text("", 10);
                w.f32(0);
                w.f32(0);
            }
        }
    }
    return out;
}

}  // namespace

// Has to name the same types as the switch in AnswerListAsk; one named only here would get an
// empty reply.
bool IsListAsk(uint8_t type)
{
    return type == kReportMultiFieldSubAsk || type == kCapitalFlowPlusAsk || type == kRecentNaturalClosePriceAsk ||
           type == kClassReportFieldAsk || type == kStockReportFieldAsk || type == kSummarySortAsk;
}

bool HasCapitalFlow(const ListQuoteKey& key, const StockQuote& quote)
{
    // The mask drops the low byte: 0x0201 passes, 0x0301 does not.
    return (key.first == 0 || key.first == 1) && (quote.type & 0xFF00) == 0x200 && quote.type != 0x202;
}

void CapitalFlowValues(const StockQuote& q, int key, float out[10])
{
    // Shares of the amount by class (super, big, middle, small, tiny), leaning with the change.
    static constexpr double kShares[5] = {0.12, 0.18, 0.25, 0.30, 0.15};
    // Without a previous close the change counts as 0, and inflow equals outflow.
    const double change = q.prevClose > 0 ? (double(q.last) - q.prevClose) / q.prevClose : 0.0;
    // Key 0 gives the whole day, key 1 a half, key 3 a quarter and key 9 a tenth.
    const double scale = key == 0 ? 1.0 : 1.0 / (1.0 + key);  // records are parts of the day
    for (int i = 0; i < 5; ++i) {
        const double half = double(q.amount) * kShares[i] * scale / 2.0;
        // The first class leans most. An amount of 1,000,000 and a change of +2% give it a half of
        // 60,000 and a lean of 0.02 * 5 = 0.1, so 66,000 in and 54,000 out. The clamp holds each
        // side between 0.5 and 1.5 of its half, so neither turns negative.
        const double lean = std::clamp(change * (5 - i), -0.5, 0.5);
        out[i] = float(std::round(half * (1.0 + lean)));
        out[i + 5] = float(std::round(half * (1.0 - lean)));
    }
}

Bytes BuildCapitalFlowReply(uint16_t index, const std::vector<std::pair<uint16_t, StockQuote>>& blocks)
{
    Bytes out;
    ByteWriter w(out);
    w.u8(kCapitalFlowPlusAsk);
    w.u16(index);
    // The cap here and the loop's limit must stay equal, or the count would not match the blocks
    // sent.
    w.u16(uint16_t(std::min<size_t>(blocks.size(), 0xFFFF)));
    w.u16(kCapitalFlowPartSize);
    w.u16(kCapitalFlowPartSize);
    for (size_t b = 0; b < blocks.size() && b < 0xFFFF; ++b) {
        const StockQuote& q = blocks[b].second;
        // A block is 3 * 2 bytes, the head and three items of 42 each: 174 bytes.
        w.u16(blocks[b].first);
        w.u16(q.serial);
        w.u16(uint16_t(std::size(kCapitalFlowKeys)));
        float v[10];
        CapitalFlowValues(q, 0, v);
        w.u16(0);
        for (float f : v) w.f32(f);
        for (int16_t key : kCapitalFlowKeys) {
            // Overwrites v, so the head's values must be written before this loop.
            CapitalFlowValues(q, key, v);
            w.i16(key);
            for (float f : v) w.f32(f);
        }
    }
    return out;
}

Bytes AnswerListAsk(const uint8_t* data, size_t length, const ListQuotes& quotes, std::vector<ListQuoteKey>* subscribe,
                    bool* subscribes)
{
    ByteReader p(data, length);
    const uint8_t type = p.u8();
    const uint16_t index = p.u16();
    if (!p.ok()) return {};
    switch (type) {
    case kReportMultiFieldSubAsk: return AnswerReportFields(index, p, quotes);
    case kCapitalFlowPlusAsk: {
        // A well-formed request subscribes even when no block matches, since the reply then still
        // has its 9-byte head; only a refused one comes back empty.
        Bytes reply = AnswerCapitalFlow(index, p, quotes, subscribe);
        *subscribes = !reply.empty();
        return reply;
    }
    case kRecentNaturalClosePriceAsk: return AnswerRecentClose(index, p, quotes);
    case kClassReportFieldAsk: return AnswerClassReportField(index, p, quotes);
    case kStockReportFieldAsk: return AnswerStockReportField(index, p, quotes);
    case kSummarySortAsk: return AnswerSummarySort(index, p, quotes);
    default: return {};
    }
}

}  // namespace quotesim
