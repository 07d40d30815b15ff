// Bounds-checked little-endian reading and writing of packed records.
//
// ByteReader walks a (pointer, size) range. Every read checks the bytes left
// first; a read that does not fit reads nothing, returns false, leaves the
// output zeroed, and clears ok() for good (later reads fail too), so a parser
// can read a whole record and test ok() once. Nothing is ever read past the
// end.
//
// ByteWriter appends little-endian values to a std::vector<uint8_t>;
// FixedByteWriter writes into a caller's buffer and, like the reader, refuses
// (and clears ok()) what does not fit.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

// The platform's interface: default visibility, also where a library built with hidden visibility
// includes it, so type info, virtual tables and inline statics stay one per process.
#pragma GCC visibility push(default)

static_assert(std::endian::native == std::endian::little, "the records are little-endian; so is this platform");

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const void* data, size_t size)
        : m_data(static_cast<const uint8_t*>(data)), m_size(data ? size : 0) {}

    size_t size() const { return m_size; }
    size_t position() const { return m_pos; }
    size_t remaining() const { return m_size - m_pos; }
    bool ok() const { return m_ok; }
    bool empty() const { return m_pos == m_size; }
    bool has(size_t n) const { return m_ok && n <= m_size - m_pos; }
    // The bytes at the current position (valid for remaining() bytes).
    const uint8_t* current() const { return m_data + m_pos; }

    // Any trivially copyable value (integers, floats, packed records).
    template <typename T>
    bool read(T& out) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (!has(sizeof(T))) {
            out = T{};
            return fail();
        }
        std::memcpy(&out, m_data + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return true;
    }
    // Reads and returns a value; T{} when it does not fit (ok() is then false).
    template <typename T>
    T get() {
        T v{};
        read(v);
        return v;
    }

    bool u8(uint8_t& v) { return read(v); }
    bool u16(uint16_t& v) { return read(v); }
    bool u32(uint32_t& v) { return read(v); }
    bool u64(uint64_t& v) { return read(v); }
    bool i8(int8_t& v) { return read(v); }
    bool i16(int16_t& v) { return read(v); }
    bool i32(int32_t& v) { return read(v); }
    bool i64(int64_t& v) { return read(v); }
    bool f32(float& v) { return read(v); }
    bool f64(double& v) { return read(v); }
    uint8_t u8() { return get<uint8_t>(); }
    uint16_t u16() { return get<uint16_t>(); }
    uint32_t u32() { return get<uint32_t>(); }
    uint64_t u64() { return get<uint64_t>(); }
    int8_t i8() { return get<int8_t>(); }
    int16_t i16() { return get<int16_t>(); }
    int32_t i32() { return get<int32_t>(); }
    int64_t i64() { return get<int64_t>(); }
    float f32() { return get<float>(); }
    double f64() { return get<double>(); }

    // n raw bytes into out (out untouched when they do not fit).
    bool bytes(void* out, size_t n) {
        if (!has(n)) return fail();
        if (n) std::memcpy(out, m_data + m_pos, n);
        m_pos += n;
        return true;
    }
    // A pointer to the next n bytes without copying; null when they do not fit.
    const uint8_t* view(size_t n) {
        if (!has(n)) {
            fail();
            return nullptr;
        }
        const uint8_t* p = m_data + m_pos;
        m_pos += n;
        return p;
    }
    bool skip(size_t n) {
        if (!has(n)) return fail();
        m_pos += n;
        return true;
    }
    // Moves to an absolute offset within the range (offset == size allowed).
    bool seek(size_t offset) {
        if (!m_ok || offset > m_size) return fail();
        m_pos = offset;
        return true;
    }

    // A fixed text field of `width` bytes: consumes all of them, and copies the
    // bytes up to the first NUL (at most width, at most cap - 1) into out,
    // always NUL-terminated when cap > 0.
    bool text(char* out, size_t cap, size_t width) {
        const uint8_t* p = view(width);
        if (cap) out[0] = '\0';
        if (!p) return false;
        if (!cap) return true;
        size_t n = 0;
        while (n < width && n + 1 < cap && p[n] != 0) ++n;
        std::memcpy(out, p, n);
        out[n] = '\0';
        return true;
    }
    // The same field as a std::string (bytes up to the first NUL).
    bool text(std::string& out, size_t width) {
        const uint8_t* p = view(width);
        out.clear();
        if (!p) return false;
        size_t n = 0;
        while (n < width && p[n] != 0) ++n;
        out.assign(reinterpret_cast<const char*>(p), n);
        return true;
    }

    // Checks that count records of recordSize bytes fit in what is left,
    // without overflow (use it before sizing an allocation from a count).
    bool fits(uint64_t count, size_t recordSize) const {
        if (!m_ok) return false;
        if (recordSize == 0) return true;
        return count <= remaining() / recordSize;
    }

private:
    bool fail() {
        m_ok = false;
        return false;
    }
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_pos = 0;
    bool m_ok = true;
};

// Appends little-endian values to a vector.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>& out) : m_out(out) {}

    template <typename T>
    void put(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        size_t at = m_out.size();
        m_out.resize(at + sizeof(T));
        std::memcpy(m_out.data() + at, &v, sizeof(T));
    }
    void u8(uint8_t v) { put(v); }
    void u16(uint16_t v) { put(v); }
    void u32(uint32_t v) { put(v); }
    void u64(uint64_t v) { put(v); }
    void i8(int8_t v) { put(v); }
    void i16(int16_t v) { put(v); }
    void i32(int32_t v) { put(v); }
    void i64(int64_t v) { put(v); }
    void f32(float v) { put(v); }
    void f64(double v) { put(v); }
    void bytes(const void* p, size_t n) {
        if (!n) return;
        size_t at = m_out.size();
        m_out.resize(at + n);
        std::memcpy(m_out.data() + at, p, n);
    }
    void zeros(size_t n) { m_out.resize(m_out.size() + n, 0); }
    // A fixed text field: the text's bytes (cut at width) then NUL padding.
    void text(const char* s, size_t width) {
        size_t n = s ? strnlen(s, width) : 0;
        bytes(s, n);
        zeros(width - n);
    }
    size_t size() const { return m_out.size(); }
    // Writes a value at an earlier offset (e.g. a length patched in later);
    // false when it does not fit in what was written.
    template <typename T>
    bool patch(size_t offset, const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (offset > m_out.size() || sizeof(T) > m_out.size() - offset) return false;
        std::memcpy(m_out.data() + offset, &v, sizeof(T));
        return true;
    }

private:
    std::vector<uint8_t>& m_out;
};

// Writes little-endian values into a fixed buffer; refuses what does not fit.
class FixedByteWriter {
public:
    FixedByteWriter(void* buffer, size_t capacity) : m_buf(static_cast<uint8_t*>(buffer)), m_cap(buffer ? capacity : 0) {}

    bool ok() const { return m_ok; }
    size_t size() const { return m_pos; }
    size_t remaining() const { return m_cap - m_pos; }

    template <typename T>
    bool put(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        return bytes(&v, sizeof(T));
    }
    bool u8(uint8_t v) { return put(v); }
    bool u16(uint16_t v) { return put(v); }
    bool u32(uint32_t v) { return put(v); }
    bool u64(uint64_t v) { return put(v); }
    bool i8(int8_t v) { return put(v); }
    bool i16(int16_t v) { return put(v); }
    bool i32(int32_t v) { return put(v); }
    bool i64(int64_t v) { return put(v); }
    bool f32(float v) { return put(v); }
    bool f64(double v) { return put(v); }
    bool bytes(const void* p, size_t n) {
        if (!m_ok || n > m_cap - m_pos) return m_ok = false;
        if (n) std::memcpy(m_buf + m_pos, p, n);
        m_pos += n;
        return true;
    }
    bool zeros(size_t n) {
        if (!m_ok || n > m_cap - m_pos) return m_ok = false;
        if (n) std::memset(m_buf + m_pos, 0, n);
        m_pos += n;
        return true;
    }
    bool text(const char* s, size_t width) {
        if (!m_ok || width > m_cap - m_pos) return m_ok = false;
        size_t n = s ? strnlen(s, width) : 0;
        return bytes(s, n) && zeros(width - n);
    }

private:
    uint8_t* m_buf;
    size_t m_cap;
    size_t m_pos = 0;
    bool m_ok = true;
};

#pragma GCC visibility pop
