#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "velqor/bytes.h"

namespace velqor::btc {

// Reads the consensus encodings (little-endian integers, minimal CompactSize
// counts, length-prefixed strings) front to back; every read checks what is
// left, and the first failure is kept (its text, a fixed string, says why).
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : rest_(data) {}

    bool failed() const { return fault_ != nullptr; }
    const char* fault() const { return fault_; }
    std::size_t left() const { return rest_.size(); }
    void Fail(const char* why) {
        if (!fault_) fault_ = why;
        rest_ = {};
    }

    std::uint8_t Peek() const { return rest_.empty() ? 0 : rest_[0]; }

    std::uint64_t LE(int bytes) {
        if (failed() || rest_.size() < static_cast<std::size_t>(bytes)) {
            Fail("cut short");
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v |= std::uint64_t{rest_[static_cast<std::size_t>(i)]} << (8 * i);
        }
        rest_ = rest_.subspan(static_cast<std::size_t>(bytes));
        return v;
    }

    // A minimal CompactSize value.
    std::uint64_t Count() {
        const std::uint64_t first = LE(1);
        if (failed() || first < 0xfd) {
            return first;
        }
        const int bytes = first == 0xfd ? 2 : first == 0xfe ? 4 : 8;
        const std::uint64_t v = LE(bytes);
        const std::uint64_t least = first == 0xfd ? 0xfd : first == 0xfe ? 0x10000 : 0x100000000;
        if (!failed() && v < least) {
            Fail("non-minimal length");
        }
        return failed() ? 0 : v;
    }

    // A count of items at least min_size bytes each, which must fit in what is left.
    std::size_t Items(std::size_t min_size) {
        const std::uint64_t n = Count();
        if (failed()) {
            return 0;
        }
        if (n > left() / min_size) {
            Fail("count beyond the data");
            return 0;
        }
        return static_cast<std::size_t>(n);
    }

    Bytes Take(std::size_t n) {
        if (failed() || rest_.size() < n) {
            Fail("cut short");
            return {};
        }
        Bytes out(rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(n));
        rest_ = rest_.subspan(n);
        return out;
    }

    Bytes VarBytes() {
        const std::uint64_t n = Count();
        if (!failed() && n > left()) {
            Fail("cut short");
            return {};
        }
        return Take(static_cast<std::size_t>(n));
    }

private:
    std::span<const std::uint8_t> rest_;
    const char* fault_ = nullptr;
};

}  // namespace velqor::btc
