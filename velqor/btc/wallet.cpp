#include "velqor/btc/wallet.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "velqor/btc/hash.h"
#include "velqor/secp256k1/ecmult.h"
#include "velqor/secp256k1/num.h"
#include "velqor/secp256k1/scalar.h"
#include "velqor/secp256k1/secp256k1.h"
#include "velqor/secret.h"

namespace velqor::btc {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kChecksumSize = 4;
// Version byte, key, checksum; a compressed key adds one marker byte.
constexpr std::size_t kUncompressedPayload = 1 + kKeySize + kChecksumSize;
constexpr std::size_t kCompressedPayload = kUncompressedPayload + 1;
constexpr std::uint8_t kCompressedMarker = 0x01;
// The address version is the WIF version minus this, modulo 256.
constexpr std::uint8_t kWifVersionOffset = 128;

// A key that is 0 modulo the group order has no public key. The key stays
// in a scalar; only the answer is public.
bool IsZeroModOrder(std::span<const std::uint8_t> key) {
    secp256k1::Scalar k;
    k.SetB32(key);
    std::uint64_t zero = k.IsZero();
    Declassify(&zero, sizeof zero);
    return zero != 0;
}

// Base58 for the wallet-import texts, which carry the key: fixed-width
// arithmetic with no branch and no memory index that depends on a digit or a
// byte. Only the lengths are public (the text's length and the payload's,
// which decide the errors), and the results are those of Encodeb58 and
// Decodeb58 byte for byte.

// 1 when a == b, else 0.
std::uint32_t Equal(std::uint32_t a, std::uint32_t b) {
    return ((a ^ b) - 1) >> 31 & 1;
}

// The alphabet character of digit d (0..57), by reading every entry.
char DigitChar(std::uint32_t d) {
    std::uint32_t c = 0;
    for (std::uint32_t i = 0; i < 58; ++i) {
        c |= static_cast<std::uint8_t>(b58set[i]) & (0 - Equal(d, i));
    }
    return static_cast<char>(c);
}

// The digit of character c, or 58 when c is not in the alphabet.
std::uint32_t CharDigit(std::uint8_t c) {
    std::uint32_t d = 0;
    std::uint32_t found = 0;
    for (std::uint32_t i = 0; i < 58; ++i) {
        const std::uint32_t m = Equal(c, static_cast<std::uint8_t>(b58set[i]));
        d |= i & (0 - m);
        found |= m;
    }
    return d | (58 & (found - 1));
}

__extension__ typedef unsigned __int128 U128;

// Digits enough for a 38-byte payload: 58^52 > 2^304.
constexpr std::size_t kWifDigits = 52;
// 32-bit limbs, so that each step of the division by 58 is a 64-bit division
// by a constant, which compilers turn into a multiplication.
constexpr std::size_t kWifLimbs = 10;
static_assert(kWifLimbs * 4 >= kCompressedPayload);

std::string EncodeWif(std::span<const std::uint8_t> payload) {
    if (payload.size() > kCompressedPayload) Fatal("EncodeWif: payload too long");
    std::array<std::uint32_t, kWifLimbs> limbs{};  // most significant first
    const std::size_t pad = kWifLimbs * 4 - payload.size();
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const std::size_t at = pad + i;
        limbs[at / 4] |= std::uint32_t{payload[i]} << (8 * (3 - at % 4));
    }
    // Digits from the least significant up, each the remainder of one division.
    std::array<std::uint8_t, kWifDigits> digits{};
    for (std::size_t k = kWifDigits; k-- > 0;) {
        std::uint64_t rem = 0;
        for (std::uint32_t& limb : limbs) {
            const std::uint64_t cur = rem << 32 | limb;
            limb = static_cast<std::uint32_t>(cur / 58);
            rem = cur % 58;
        }
        digits[k] = static_cast<std::uint8_t>(rem);
    }
    // The text is one "1" per leading zero byte, then the digits from the
    // first non-zero one. Leading zero digits are at least as many as leading
    // zero bytes, and every zero digit is a "1" too, so the text is the last
    // (digits - zero digits + zero bytes) characters of all the digits.
    std::size_t zero_bytes = 0;
    std::uint32_t lead = 1;
    for (std::uint8_t b : payload) {
        lead &= Equal(b, 0);
        zero_bytes += lead;
    }
    std::size_t zero_digits = 0;
    lead = 1;
    for (std::uint8_t d : digits) {
        lead &= Equal(d, 0);
        zero_digits += lead;
    }
    std::size_t length = kWifDigits - zero_digits + zero_bytes;
    Declassify(&length, sizeof length);
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        text[i] = DigitChar(digits[kWifDigits - length + i]);
    }
    Wipe(limbs.data(), sizeof limbs);
    Wipe(digits.data(), sizeof digits);
    return text;
}

// Texts up to this length are decoded by the fixed-width path; longer ones
// decode to more than 38 bytes, so that only their error matters.
constexpr std::size_t kWifMaxText = 100;
constexpr std::size_t kWifValueLimbs = 10;  // 58^100 < 2^640
constexpr std::size_t kWifValueBytes = kWifValueLimbs * 8;

// Decodeb58 of s into out for a text of at most kWifMaxText characters:
// false for the empty text or one with a character outside the alphabet.
// out's length is the decoded length; its bytes are filled only for a
// length that a key payload can have.
bool DecodeWif(std::string_view s, SecretBytes& out) {
    if (s.empty()) return false;
    std::array<std::uint64_t, kWifValueLimbs> value{};  // least significant first
    std::uint32_t bad = 0;
    std::size_t ones = 0;
    std::uint32_t lead = 1;
    for (char ch : s) {
        const std::uint32_t d = CharDigit(static_cast<std::uint8_t>(ch));
        bad |= Equal(d, 58);
        lead &= Equal(d, 0);
        ones += lead;
        // value = value * 58 + d
        std::uint64_t carry = d & (0 - (Equal(d, 58) ^ 1));
        for (std::uint64_t& limb : value) {
            const U128 t = static_cast<U128>(limb) * 58 + carry;
            limb = static_cast<std::uint64_t>(t);
            carry = static_cast<std::uint64_t>(t >> 64);
        }
    }
    Declassify(&bad, sizeof bad);
    if (bad != 0) {
        Wipe(value.data(), sizeof value);
        return false;
    }
    SecretArray<kWifValueBytes> be;
    for (std::size_t i = 0; i < kWifValueBytes; ++i) {
        be[kWifValueBytes - 1 - i] = static_cast<std::uint8_t>(value[i / 8] >> (8 * (i % 8)));
    }
    Wipe(value.data(), sizeof value);
    std::size_t zero_bytes = 0;
    lead = 1;
    for (std::uint8_t b : be) {
        lead &= Equal(b, 0);
        zero_bytes += lead;
    }
    // Each leading "1" is a zero byte in front of the value's bytes; those
    // zeros are also the value's own leading zero bytes within the buffer.
    std::size_t length = ones + (kWifValueBytes - zero_bytes);
    Declassify(&length, sizeof length);
    out.assign(length, 0);
    if (length >= kUncompressedPayload && length <= kCompressedPayload) {
        std::copy(be.end() - static_cast<std::ptrdiff_t>(length), be.end(), out.begin());
    }
    return true;
}

// Whether every character of s is in the alphabet, reading all of them.
bool InAlphabet(std::string_view s) {
    std::uint32_t bad = 0;
    for (char ch : s) bad |= Equal(CharDigit(static_cast<std::uint8_t>(ch)), 58);
    Declassify(&bad, sizeof bad);
    return bad == 0;
}

// Whether two equally long byte strings are equal, reading every byte.
bool SameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    std::uint32_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= std::uint32_t{a[i]} ^ b[i];
    Declassify(&diff, sizeof diff);
    return diff == 0;
}

}  // namespace

std::optional<Bytes> PublicFromPrivate(std::span<const std::uint8_t> priv_key, bool compressed) {
    Bytes pub(compressed ? 33 : 65, 0);
    if (!secp256k1::BaseMultiply(priv_key, pub)) return std::nullopt;
    return pub;
}

PrivateAddr NewPrivateAddr(std::span<const std::uint8_t> key, std::uint8_t ver, bool compr) {
    PrivateAddr pa;
    pa.Version = ver;
    pa.Key.assign(key.begin(), key.end());
    std::optional<Bytes> pub = PublicFromPrivate(key, compr);
    if (!pub) Fatal("PublicFromPrivate error");
    pa.BtcAddr = NewAddrFromPubkey(*pub, static_cast<std::uint8_t>(ver - kWifVersionOffset));
    return pa;
}

Result<WifKey> DecodeWifKey(std::string_view s) {
    SecretBytes pkb;
    if (s.size() <= kWifMaxText) {
        if (!DecodeWif(s, pkb)) return Error("Decodeb58 failed");
    } else if (!InAlphabet(s)) {
        return Error("Decodeb58 failed");
    } else {
        // Too long to be a key: a digit adds at least log256(58) > 0.7 bytes
        // and a leading "1" one byte, so any such text decodes to more than
        // 70. It never reaches the general decoder, whose buffers would keep
        // a copy of the key.
        return Error("Decoded data too long");
    }
    if (pkb.size() < kUncompressedPayload) return Error("Decoded data too short");
    if (pkb.size() > kCompressedPayload) return Error("Decoded data too long");

    // The checksum covers everything before it, the compression marker included.
    const std::span<const std::uint8_t> body(pkb.data(), pkb.size() - kChecksumSize);
    SecretArray<kChecksumSize> sum;
    ShaHash(body, sum);
    if (!SameBytes(sum, std::span(pkb).last(kChecksumSize))) return Error("Checksum error");

    WifKey out;
    out.Version = pkb[0];
    // Any other byte in the marker position is ignored: the key is uncompressed.
    // The version and the form are public: they show in the address and the
    // public key.
    std::uint32_t marked = pkb.size() == kCompressedPayload ? Equal(pkb[33], kCompressedMarker) : 0;
    Declassify(&marked, sizeof marked);
    out.Compressed = marked != 0;
    Declassify(&out.Version, sizeof out.Version);
    const std::span<const std::uint8_t> key(pkb.data() + 1, kKeySize);
    // Checked here so that text from a caller never reaches the fatal stop.
    if (IsZeroModOrder(key)) return Error("Private key out of range");
    out.Key.assign(key.begin(), key.end());
    return out;
}

Result<PrivateAddr> DecodePrivateAddr(std::string_view s) {
    Result<WifKey> k = DecodeWifKey(s);
    if (!k) return k.error();
    return NewPrivateAddr(k->Key, k->Version, k->Compressed);
}

std::string PrivateAddr::String() const {
    SecretBytes payload;
    payload.reserve(kCompressedPayload + kChecksumSize);
    payload.push_back(Version);
    payload.insert(payload.end(), Key.begin(), Key.end());
    if (BtcAddr.IsCompressed()) payload.push_back(kCompressedMarker);
    std::array<std::uint8_t, kChecksumSize> sum{};
    ShaHash(payload, sum);
    payload.insert(payload.end(), sum.begin(), sum.end());
    Wipe(sum);
    // A key of another length than 32 bytes makes a payload that is not a
    // wallet-import payload; the general encoder serves it.
    if (payload.size() > kCompressedPayload) {
        Bytes plain(payload.begin(), payload.end());
        std::string text = Encodeb58(plain);
        Wipe(plain);
        return text;
    }
    return EncodeWif(payload);
}

}  // namespace velqor::btc
