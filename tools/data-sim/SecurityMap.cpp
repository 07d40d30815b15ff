/*
 * Derives a security master from the sample markets and serves it with an md5 that lets an asker
 * skip unchanged rows. Rows are hashed first, then encoded twice, once in full and once empty,
 * both with the same md5. The handler only chooses between these two bodies, so later changes need
 * another ServeSecurityMap call.
 */
#include "SecurityMap.h"

// Must come before the Crypto++ headers, whose md5.h refuses to compile without it.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>

#include <memory>

#include "respparser/ResultSetEncoder.h"

namespace datasim {

std::vector<SecurityRow> SampleSecurityRows(const std::vector<sampledata::Market>& markets)
{
    std::vector<SecurityRow> rows;
    for (const sampledata::Market& m : markets) {
        // Markets other than 0 and 1 are skipped before their codes are parsed; the remaining
        // codes must start with digits, or stoul throws.
        const char* exchange = m.id == 0 ? "SSE" : m.id == 1 ? "SZSE" : nullptr;
        if (!exchange) continue;
        for (const sampledata::Security& s : m.securities) {
            // A listing date from the code: years 1990 to 2019, months and days that exist.
            const unsigned n = static_cast<unsigned>(std::stoul(s.code));
            // Code "600000" gives 1990 + 0, month 1 + 8 and day 1 + 14, so 19900915.
            const unsigned year = 1990 + n % 30, month = 1 + n / 30 % 12, day = 1 + n / 360 % 28;
            rows.push_back({s.code + "." + exchange, std::string(m.id == 0 ? "1" : "2") + s.code, "C" + s.code,
                            std::to_string(year * 10000 + month * 100 + day)});
        }
    }
    return rows;
}

std::string SecurityMapMd5(const std::vector<SecurityRow>& rows)
{
    CryptoPP::Weak::MD5 md5;
    for (const SecurityRow& r : rows) {
        for (const std::string* f : {&r.symbol, &r.secuid, &r.companyid, &r.listeddate}) {
            // The NUL separates the fields, so "ab", "c" and "a", "bc" hash differently. Row order
            // counts too.
            md5.Update(reinterpret_cast<const CryptoPP::byte*>(f->data()), f->size() + 1);  // with the NUL
        }
    }
    CryptoPP::byte digest[CryptoPP::Weak::MD5::DIGESTSIZE];
    md5.Final(digest);
    std::string hex;
    // The source owns and deletes the chained filters, while the sink only refers to hex. false
    // selects lower-case digits.
    CryptoPP::ArraySource(digest, sizeof digest, true,
                          new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), false));
    return hex;
}

std::string SecurityMapBody(const std::vector<SecurityRow>& rows, const std::string& md5)
{
    CResultSetEncoder enc;
    enc.BeginSet();
    for (const char* c : {"tradingcode", "secuid", "companyid", "listeddate"}) enc.AddColumn(c, CELL_TEXT);
    for (const SecurityRow& r : rows) {
        enc.BeginRow();
        for (const std::string* f : {&r.symbol, &r.secuid, &r.companyid, &r.listeddate}) enc.AddText(*f);
    }
    enc.BeginSet();
    enc.AddColumn("md5", CELL_TEXT);
    enc.BeginRow();
    // The md5 is passed in because the body without rows must carry the md5 of the full table.
    enc.AddText(md5);
    const std::vector<uint8_t> bytes = enc.Finish();
    return std::string(bytes.begin(), bytes.end());
}

std::string RequestValue(const std::string& text, const std::string& key)
{
    // The key includes its "=": "md5=" in "typeid=4;md5=ab;" gives "ab". An absent key and an
    // empty value both give an empty string.
    const size_t at = text.find(key);
    if (at == std::string::npos) return {};
    const size_t from = at + key.size();
    const size_t end = text.find(';', from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

void ServeSecurityMap(DataSimServer& server, std::vector<SecurityRow> rows)
{
    const std::string md5 = SecurityMapMd5(rows);
    auto full = std::make_shared<const std::string>(SecurityMapBody(rows, md5));
    auto unchanged = std::make_shared<const std::string>(SecurityMapBody({}, md5));
    server.SetHandler(kSecurityMapType, [md5, full, unchanged](const Received& r) {
        Reply reply;
        reply.body = RequestValue(r.body, "md5=") == md5 ? *unchanged : *full;
        return reply;
    });
}

}  // namespace datasim
