// Information-mine request and reply packets for the tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace impackets {

// Writes a value in the machine's byte order, growing the vector with zeros when needed. The copy
// allows unaligned offsets, and a growth makes earlier pointers into the vector invalid.
template <typename T>
inline void Put(std::vector<uint8_t>& v, size_t at, T value)
{
    if (v.size() < at + sizeof(T))
        v.resize(at + sizeof(T));
    std::memcpy(v.data() + at, &value, sizeof(T));
}

inline std::vector<uint8_t> TitleRequest(uint8_t kind, const char* code, uint8_t vendor = 5, char market = 0)
{
    std::vector<uint8_t> r(28, 0);
    r[0] = 0x72;
    r[3] = vendor;
    r[4] = kind;
    r[13] = static_cast<uint8_t>(market);
    // At most 10 characters go to bytes 14..23; a code of 10 or more is stored without a
    // terminator.
    std::strncpy(reinterpret_cast<char*>(&r[14]), code, 10);
    return r;
}

inline std::vector<uint8_t> ContentRequest(uint8_t kind, const char* code, uint32_t id, uint8_t vendor = 5)
{
    std::vector<uint8_t> r(24, 0);
    r[0] = 0x73;
    r[3] = vendor;
    r[4] = kind;
    r[5] = 0;
    // The code fills bytes 6..15 and the id follows at 16..19.
    std::strncpy(reinterpret_cast<char*>(&r[6]), code, 10);
    Put(r, 16, id);
    return r;
}

struct Title {
    uint32_t id, date, time;
    std::string title;
};

inline std::vector<uint8_t> TitleReply(uint32_t word, const std::vector<Title>& titles)
{
    std::vector<uint8_t> p(10, 0);
    p[0] = 0x72;
    Put(p, 4, word);
    Put(p, 8, static_cast<uint16_t>(titles.size()));
    for (const Title& t : titles) {
        // The offset is taken before the resize, so it marks the new 85-byte record: 16 bytes of
        // fields and 69 of title. Two titles make 10 + 2 * 85 = 180 bytes.
        const size_t at = p.size();
        p.resize(at + 85, 0);
        Put(p, at, t.id);
        Put(p, at + 8, t.date);
        Put(p, at + 12, t.time);
        std::memcpy(&p[at + 16], t.title.data(), std::min<size_t>(t.title.size(), 69));
    }
    return p;
}

inline std::vector<uint8_t> ContentReply(uint32_t word, const std::string& text, uint8_t flag = 1)
{
    std::vector<uint8_t> p(13 + text.size(), 0);
    p[0] = 0x73;
    Put(p, 4, word);
    p[8] = flag;
    Put(p, 9, static_cast<uint32_t>(text.size()));
    // With no text the packet ends at byte 13, so taking the address of p[13] would be out of
    // range.
    if (!text.empty()) std::memcpy(&p[13], text.data(), text.size());
    return p;
}

inline std::vector<uint8_t> VendorReply(const std::vector<std::pair<uint8_t, std::string>>& vendors)
{
    std::vector<uint8_t> p(5, 0);
    p[0] = 0x71;
    Put(p, 3, static_cast<uint16_t>(vendors.size()));
    for (const auto& [id, name] : vendors) {
        p.push_back(id);
        std::string n = name;
        // A name is cut or zero-filled to 32 bytes, so an entry takes 33 with its id. A
        // 32-character name has no terminator.
        n.resize(32, '\0');
        p.insert(p.end(), n.begin(), n.end());
    }
    return p;
}

}  // namespace impackets
