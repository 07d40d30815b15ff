// The frame codec and the unit queries of the data-client library.
#include <cstring>

#include <zlib.h>

#include "dataclient/DataClient.h"
#include "vekutil/ByteReader.h"

namespace dataclient {
namespace {

// Converts a Frame to the bytes of one wire frame and back, and handles the head-extension units
// for encryption type and compression. EncodeFrame writes the fields through the Put helpers,
// which refuse values above their limits, and then fills in the length word. DecodeFrame takes the
// bytes after that word and reads them through the Get helpers in the same order, so a change to
// one side needs the same change in the other. Both build a local result and move it to the caller
// only on success. For a compressed reply, the values from GetCompressInfoByHeadEx go to
// Uncompress, which reverses CompressReply.
bool PutUnits(ByteWriter& w, const std::vector<WireUnit>& units)
{
    if (units.size() > kDataClientMaxUnits)
        return false;
    w.u16(static_cast<uint16_t>(units.size()));
    for (const WireUnit& u : units) {
        if (u.value.size() > 0xFFFF)
            return false;
        w.u16(u.type);
        w.u16(static_cast<uint16_t>(u.value.size()));
        w.bytes(u.value.data(), u.value.size());
    }
    return true;
}

bool PutBody(ByteWriter& w, const std::string& body)
{
    if (body.size() > kDataClientMaxBody)
        return false;
    w.u32(static_cast<uint32_t>(body.size()));
    w.bytes(body.data(), body.size());
    return true;
}

bool PutText16(ByteWriter& w, const std::string& text)
{
    if (text.size() > 0xFFFF)
        return false;
    w.u16(static_cast<uint16_t>(text.size()));
    w.bytes(text.data(), text.size());
    return true;
}

bool GetBytes(ByteReader& r, size_t n, std::string& out)
{
    const uint8_t* p = r.view(n);
    if (!p)
        return false;
    // A copy, so the decoded frame does not depend on the input buffer, which the client reuses
    // for the next frame.
    out.assign(reinterpret_cast<const char*>(p), n);
    return true;
}

bool GetText16(ByteReader& r, std::string& out)
{
    uint16_t n = 0;
    return r.u16(n) && GetBytes(r, n, out);
}

bool GetUnits(ByteReader& r, std::vector<WireUnit>& units)
{
    uint16_t n = 0;
    // The count is checked before it sizes the vector, so at most 64 units are created for a bad
    // frame.
    if (!r.u16(n) || n > kDataClientMaxUnits)
        return false;
    units.resize(n);
    for (WireUnit& u : units) {
        uint16_t len = 0;
        if (!r.u16(u.type) || !r.u16(len) || !GetBytes(r, len, u.value))
            return false;
    }
    return true;
}

bool GetBody(ByteReader& r, std::string& body)
{
    uint32_t n = 0;
    // The && order matters: the length is read, then checked against the limit, and only then
    // used.
    return r.u32(n) && n <= kDataClientMaxBody && GetBytes(r, n, body);
}

}  // namespace

bool EncodeFrame(const Frame& f, std::vector<uint8_t>& out)
{
    std::vector<uint8_t> buf;
    ByteWriter w(buf);
    // Holds the place of the length word, which is known only when every field has been written.
    w.u32(0);
    w.u8(f.kind);
    bool ok = true;
    switch (f.kind) {
    case kFrameLogin:
        ok = PutText16(w, f.user) && PutText16(w, f.password);
        w.u8(f.reserved);
        w.u8(f.mode);
        break;
    case kFrameLoginAck:
        w.i32(f.result);
        break;
    case kFrameRequest:
        w.u16(f.id);
        w.u16(f.messageType);
        w.u8(f.needResponse ? 1 : 0);
        ok = PutUnits(w, f.units) && PutBody(w, f.body);
        break;
    case kFrameResponse:
        w.u16(f.id);
        w.u16(f.messageType);
        w.i32(f.result);
        ok = PutUnits(w, f.units) && PutBody(w, f.body);
        break;
    case kFramePush:
        w.u16(f.messageType);
        w.i32(f.result);
        ok = PutUnits(w, f.units) && PutBody(w, f.body);
        break;
    default:
        ok = false;
    }
    // Each part can be within its limit and the sum still too large. A body of kDataClientMaxBody
    // bytes with one 100-byte unit in a request gives 12 + 104 + kDataClientMaxFrame - 64, which
    // is 52 over; without the unit it fits.
    if (!ok || buf.size() - 4 > kDataClientMaxFrame)
        return false;
    w.patch<uint32_t>(0, static_cast<uint32_t>(buf.size() - 4));
    out = std::move(buf);
    return true;
}

bool DecodeFrame(const uint8_t* data, size_t size, Frame& out)
{
    if (!data || size == 0 || size > kDataClientMaxFrame)
        return false;
    ByteReader r(data, size);
    Frame f;
    uint8_t kind = 0;
    r.u8(kind);
    f.kind = static_cast<FrameKind>(kind);
    bool ok = false;
    uint8_t flag = 0;
    // Switches on the raw byte, so a value that is no FrameKind, such as 9, reaches default and
    // leaves ok false.
    switch (kind) {
    case kFrameLogin:
        ok = GetText16(r, f.user) && GetText16(r, f.password) && r.u8(f.reserved) && r.u8(f.mode);
        break;
    case kFrameLoginAck:
        ok = r.i32(f.result);
        break;
    case kFrameRequest:
        // A flag other than 0 or 1 makes the frame malformed instead of counting as true.
        ok = r.u16(f.id) && r.u16(f.messageType) && r.u8(flag) && flag <= 1 && GetUnits(r, f.units) &&
             GetBody(r, f.body);
        f.needResponse = flag == 1;
        break;
    case kFrameResponse:
        ok = r.u16(f.id) && r.u16(f.messageType) && r.i32(f.result) && GetUnits(r, f.units) &&
             GetBody(r, f.body);
        break;
    case kFramePush:
        ok = r.u16(f.messageType) && r.i32(f.result) && GetUnits(r, f.units) && GetBody(r, f.body);
        break;
    default:
        break;
    }
    // Leftover bytes are an error too: a LOGIN_ACK is 1 + 4 = 5 bytes, and one of 6 is refused.
    if (!ok || !r.ok() || !r.empty())
        return false;
    out = std::move(f);
    return true;
}

bool CompressReply(const std::string& raw, std::string& body, WireUnit& unit)
{
    if (raw.size() > kDataClientMaxUncompressed)
        return false;
    // Goes in as the room available, the worst case for this input, and comes back from compress2
    // as the size used, to which z is then cut.
    uLongf bound = compressBound(static_cast<uLong>(raw.size()));
    std::string z(bound, '\0');
    if (compress2(reinterpret_cast<Bytef*>(z.data()), &bound, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return false;
    z.resize(bound);
    body = std::move(z);
    std::vector<uint8_t> v;
    ByteWriter w(v);
    // Six bytes, flag then uncompressed length: for 1000 bytes of input they are 01 00 E8 03 00
    // 00.
    w.u16(1);
    w.u32(static_cast<uint32_t>(raw.size()));
    unit.type = kDataClientUnitCompress;
    unit.value.assign(v.begin(), v.end());
    return true;
}

}  // namespace dataclient

namespace {

// The first unit of the given type, null when absent; false for units null with a count.
bool FindUnit(const TPacketHeadExUnit* units, unsigned count, uint16_t type, const TPacketHeadExUnit*& found)
{
    found = nullptr;
    if (count > 0 && !units)
        return false;
    // The first match wins; later units of the same type are ignored.
    for (unsigned i = 0; i < count; ++i) {
        if (units[i].type == type) {
            found = &units[i];
            break;
        }
    }
    // An absent unit is a success with found null. A unit that claims a length but has no value is
    // a failure.
    return !found || found->length == 0 || found->value;
}

}  // namespace

int DataClientApi_GetEnCryptInfoByHeadEx(const TPacketHeadExUnit* units, unsigned count, uint16_t& type)
{
    const TPacketHeadExUnit* u = nullptr;
    if (!FindUnit(units, count, kDataClientUnitEncryption, u))
        return -1;
    // Stays 0 when the unit is absent or its length is wrong.
    type = 0;
    if (!u)
        return 0;
    ByteReader r(u->value, u->length);
    if (u->length != 2 || !r.u16(type))
        return -1;
    return 0;
}

int DataClientApi_GetCompressInfoByHeadEx(const TPacketHeadExUnit* units, unsigned count, uint16_t& flag,
                                          uint32_t& value1, uint32_t& value2)
{
    const TPacketHeadExUnit* u = nullptr;
    if (!FindUnit(units, count, kDataClientUnitCompress, u))
        return -1;
    flag = 0;
    value1 = 0;
    value2 = 0;
    if (!u)
        return 0;
    ByteReader r(u->value, u->length);
    // Only the six-byte reply form is accepted; the two-byte form used in a request gives -1. The
    // flag is passed on without a check of its value.
    if (u->length != 6 || !r.u16(flag) || !r.u32(value1))
        return -1;
    return 0;
}

int DataClientApi_Uncompress(const char* body, unsigned length, uint32_t value1, uint32_t value2, char*& out,
                             unsigned& outLength)
{
    if ((!body && length > 0) || value1 > kDataClientMaxUncompressed || value2 != 0)
        return -1;
    // At least one byte, so that a reply of length 0 also yields a buffer to release.
    char* buf = new char[value1 ? value1 : 1];
    uLongf got = value1;
    int rc = uncompress(reinterpret_cast<Bytef*>(buf), &got, reinterpret_cast<const Bytef*>(body), length);
    // got went in as the buffer size and came back as the bytes written. Data that inflates to
    // more than value1 makes uncompress fail; data that inflates to less is caught by the
    // comparison.
    if (rc != Z_OK || got != value1) {
        delete[] buf;
        return -1;
    }
    out = buf;
    outLength = value1;
    return 0;
}

void DataClientApi_ReleaseUncompress(char* buffer) { delete[] buffer; }
