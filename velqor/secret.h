#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velqor {

// Overwrites n bytes at p with zeros in a way the compiler may not drop as a
// dead store.
void Wipe(void* p, std::size_t n);

inline void Wipe(std::span<std::uint8_t> b) {
    Wipe(b.data(), b.size());
}

// Clears the characters a text holds, also the unused capacity behind them.
void WipeString(std::string& s);

// An allocator that clears every block before it gives it back, so that a
// vector of secrets leaves nothing behind when it grows or is destroyed.
template <typename T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) {}

    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) {
        Wipe(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const WipingAllocator<U>&) const {
        return true;
    }
};

// An owned byte string holding a secret (a key, a nonce, a seed, a decoded
// wallet-import payload): cleared when it is released.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// A fixed-size secret buffer, cleared on destruction. Copies are cleared too.
template <std::size_t N>
struct SecretArray {
    std::array<std::uint8_t, N> b{};

    SecretArray() = default;
    SecretArray(const SecretArray&) = default;
    SecretArray& operator=(const SecretArray&) = default;
    ~SecretArray() { Wipe(b.data(), N); }

    std::uint8_t* data() { return b.data(); }
    const std::uint8_t* data() const { return b.data(); }
    static constexpr std::size_t size() { return N; }
    std::uint8_t& operator[](std::size_t i) { return b[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return b[i]; }
    auto begin() { return b.begin(); }
    auto end() { return b.end(); }
    auto begin() const { return b.begin(); }
    auto end() const { return b.end(); }
    operator std::span<std::uint8_t>() { return b; }
    operator std::span<const std::uint8_t>() const { return b; }
};

// v, opaque to the optimiser: a mask computed from a secret stays a mask and
// is not turned back into a branch on the secret.
template <typename T>
inline T ValueBarrier(T v) {
    asm("" : "+r"(v));
    return v;
}

// Sets GMP's memory functions, once per process, to ones that clear a block
// before they free it or move it, so that no GMP integer that ever held a
// secret leaves a copy behind. Functions that another user of GMP had set
// before stay underneath: the new ones take and give back their blocks
// through them. Called when the library is loaded and again (without effect)
// by the engine's first use; safe to call at any time.
void WipeGmpMemory();

// Tells the constant-time check (valgrind memcheck, built with
// VELQOR_CT_CHECK) that a value computed from secrets is public from here on:
// a signature, a public key, a success flag. Does nothing otherwise.
void Declassify(const void* p, std::size_t n);

}  // namespace velqor
