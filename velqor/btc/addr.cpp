#include "velqor/btc/addr.h"

#include <gmp.h>

#include <algorithm>
#include <cstring>

#include "velqor/btc/bech32/segwit.h"
#include "velqor/btc/hash.h"
#include "velqor/platform/hex.h"
#include "velqor/secret.h"

namespace velqor::btc {

const char b58set[59] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

namespace {

// The radix of the text form, and zero: a number of value bn0 has no digits,
// so its text is the leading "1"s alone.
constexpr int bn58 = 58;
constexpr unsigned long bn0 = 0;

// GMP writes and reads base-58 numbers with the digits 0-9, A-Z, a-v (value 0
// to 57). Its radix conversion is subquadratic, so the conversion goes through
// GMP's digits rather than one division or multiplication per character.
constexpr char kGmpDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuv";
static_assert(sizeof(kGmpDigits) == bn58 + 1);

int GmpDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return c - 'a' + 36;
}

// Owns one GMP integer for the length of a call.
class Mpz {
public:
    Mpz() { mpz_init(v_); }
    ~Mpz() { mpz_clear(v_); }
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
    mpz_ptr get() { return v_; }

private:
    mpz_t v_;
};

// Address payload: version byte, key hash, checksum.
constexpr std::size_t kPayloadSize = 25;
constexpr std::size_t kChecksumAt = 21;
constexpr std::size_t kChecksumSize = 4;

// The payload of a wallet-import text: version 128 or 239, 32 key bytes, the
// compression flag 1 or nothing, and a valid checksum.
bool IsWifPayload(std::span<const std::uint8_t> dec) {
    constexpr std::size_t kKeyPayload = 1 + 32;
    const bool compressed = dec.size() == kKeyPayload + 1 + kChecksumSize;
    if (dec.size() != kKeyPayload + kChecksumSize && !compressed) return false;
    if (dec[0] != 0x80 && dec[0] != 0xEF) return false;
    if (compressed && dec[kKeyPayload] != 0x01) return false;
    const std::size_t body = dec.size() - kChecksumSize;
    const auto sum = Sha2Sum(dec.first(body));
    return std::equal(sum.begin(), sum.begin() + kChecksumSize,
                      dec.begin() + static_cast<std::ptrdiff_t>(body));
}

}  // namespace

int b58chr2int(std::uint8_t chr) {
    for (int i = 0; i < bn58; ++i) {
        if (static_cast<std::uint8_t>(b58set[i]) == chr) {
            return i;
        }
    }
    return -1;
}

std::string Encodeb58(std::span<const std::uint8_t> a) {
    // Each leading zero byte becomes one "1"; they add nothing to the number.
    const std::size_t zeros = static_cast<std::size_t>(
        std::find_if(a.begin(), a.end(), [](std::uint8_t b) { return b != 0; }) - a.begin());
    std::string out(zeros, b58set[0]);
    const auto rest = a.subspan(zeros);
    if (rest.empty()) {
        return out;
    }
    // rest starts with a non-zero byte, so the number is not bn0.
    Mpz n;
    mpz_import(n.get(), rest.size(), 1, 1, 1, 0, rest.data());
    // mpz_sizeinbase may exceed the digit count by one; room for the NUL too.
    std::string digits(mpz_sizeinbase(n.get(), bn58) + 2, '\0');
    mpz_get_str(digits.data(), bn58, n.get());
    digits.resize(std::strlen(digits.c_str()));
    out.reserve(zeros + digits.size());
    for (char c : digits) {
        out.push_back(b58set[GmpDigitValue(c)]);
    }
    return out;
}

Bytes Decodeb58(std::string_view s) {
    if (s.empty()) {
        return {};
    }
    std::string digits;
    digits.reserve(s.size());
    for (char c : s) {
        const int v = b58chr2int(static_cast<std::uint8_t>(c));
        if (v < 0) {
            return {};
        }
        digits.push_back(kGmpDigits[v]);
    }
    const std::size_t ones = static_cast<std::size_t>(
        std::find_if(s.begin(), s.end(), [](char c) { return c != b58set[0]; }) - s.begin());
    Bytes out(ones, 0);
    Mpz n;
    if (mpz_set_str(n.get(), digits.c_str(), bn58) != 0) {
        return {};  // not reached: every character was mapped to a digit
    }
    if (mpz_cmp_ui(n.get(), bn0) != 0) {
        const std::size_t size = (mpz_sizeinbase(n.get(), 2) + 7) / 8;
        out.resize(ones + size);
        std::size_t written = 0;
        mpz_export(out.data() + ones, &written, 1, 1, 1, 0, n.get());
        out.resize(ones + written);
    }
    return out;
}

std::string SegwitProg::String() const {
    return bech32::SegwitEncode(HRP, Version, Program);
}

std::string BtcAddr::String() {
    if (!Enc58str.empty()) {
        return Enc58str;
    }
    if (SegwitProg) {
        // An empty text means the program cannot be encoded; nothing is cached then.
        Enc58str = SegwitProg->String();
        return Enc58str;
    }
    std::array<std::uint8_t, kPayloadSize> payload{};
    payload[0] = Version;
    std::copy(Hash160.begin(), Hash160.end(), payload.begin() + 1);
    if (!Checksum) {
        const auto sum = Sha2Sum(std::span(payload).first(kChecksumAt));
        Checksum.emplace();
        std::copy_n(sum.begin(), kChecksumSize, Checksum->begin());
    }
    std::copy(Checksum->begin(), Checksum->end(), payload.begin() + kChecksumAt);
    Enc58str = Encodeb58(payload);
    return Enc58str;
}

bool BtcAddr::IsCompressed() const {
    if (Pubkey.size() == 33) {
        return true;
    }
    if (Pubkey.size() == 65) {
        return false;
    }
    Fatal("Cannot determine whether the key was compressed");
}

BtcAddr NewAddrFromPubkey(std::span<const std::uint8_t> in, std::uint8_t ver) {
    BtcAddr a;
    a.Pubkey.assign(in.begin(), in.end());
    a.Version = ver;
    RimpHash(in, a.Hash160);
    return a;
}

Result<BtcAddr> NewAddrFromString(std::string_view hs) {
    // The SegWit prefixes are recognised in small letters only.
    if (hs.starts_with("bc1") || hs.starts_with("tb1")) {
        btc::SegwitProg prog;
        prog.HRP = std::string(hs.substr(0, 2));
        auto [version, program] = bech32::SegwitDecode(prog.HRP, hs);
        if (program.empty()) {
            return Error("Cannot decode bech32 address '" + std::string(hs) + "'");
        }
        prog.Version = version;
        prog.Program = std::move(program);
        BtcAddr a;
        a.SegwitProg = std::move(prog);
        return a;
    }
    Bytes dec = Decodeb58(hs);
    if (dec.empty()) {
        return Error("Cannot decode b58 string '" + std::string(hs) + "'");
    }
    if (dec.size() < kPayloadSize) {
        return Error("Address too short " + platform::HexEncode(dec));
    }
    if (dec.size() > kPayloadSize) {
        // A wallet-import key pasted as an address: its bytes are the key, so
        // they are neither echoed nor left in freed memory.
        if (IsWifPayload(dec)) {
            Wipe(dec);
            return Error("Unrecognized address payload (a private key; not shown)");
        }
        return Error("Unrecognized address payload " + platform::HexEncode(dec));
    }
    const auto sum = Sha2Sum(std::span(dec).first(kChecksumAt));
    if (!std::equal(sum.begin(), sum.begin() + kChecksumSize, dec.begin() + kChecksumAt)) {
        return Error("Address Checksum error");
    }
    BtcAddr a;
    a.Version = dec[0];
    std::copy_n(dec.begin() + 1, a.Hash160.size(), a.Hash160.begin());
    a.Checksum.emplace();
    std::copy_n(dec.begin() + kChecksumAt, kChecksumSize, a.Checksum->begin());
    a.Enc58str = std::string(hs);
    return a;
}

std::uint8_t AddrVerPubkey(bool testnet) {
    return testnet ? 111 : 0;
}

}  // namespace velqor::btc
