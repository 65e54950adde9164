#include "velqor/btc/bech32/segwit.h"

#include "velqor/btc/bech32/bech32.h"

namespace velqor::btc::bech32 {

namespace {

constexpr int kMaxWitnessVersion = 16;
constexpr std::size_t kMinProgram = 2;
constexpr std::size_t kMaxProgram = 40;
// A version 0 program is a 20-byte key hash or a 32-byte script hash.
constexpr std::size_t kV0KeyHash = 20;
constexpr std::size_t kV0ScriptHash = 32;
// Version value plus the 5-bit groups of a 40-byte program (64 of them), with room.
constexpr std::size_t kMaxDataValues = 65;

bool ValidProgram(int witver, std::size_t size) {
    if (size < kMinProgram || size > kMaxProgram) {
        return false;
    }
    return witver != 0 || size == kV0KeyHash || size == kV0ScriptHash;
}

}  // namespace

std::string SegwitEncode(std::string_view hrp, int witver, std::span<const std::uint8_t> witprog) {
    if (witver > kMaxWitnessVersion) {
        return {};
    }
    if (!ValidProgram(witver, witprog.size())) {
        return {};
    }
    Bytes data;
    // Only the low 8 bits of the version; a negative one then fails in Encode
    // as a value above 31.
    data.push_back(static_cast<std::uint8_t>(witver & 0xff));
    const auto groups = convert_bits(5, witprog, 8, true);
    if (!groups) {
        return {};
    }
    data.insert(data.end(), groups->begin(), groups->end());
    return Encode(hrp, data);
}

std::pair<int, Bytes> SegwitDecode(std::string_view hrp, std::string_view addr) {
    const std::pair<int, Bytes> fail{0, {}};
    auto [dec_hrp, data] = Decode(addr);
    if (dec_hrp.empty()) {
        return fail;
    }
    if (data.empty() || data.size() > kMaxDataValues) {
        return fail;
    }
    // The decoded HRP is in small letters, so the expected one must be too.
    if (dec_hrp != hrp) {
        return fail;
    }
    const int witver = data[0];
    if (witver > kMaxWitnessVersion) {
        return fail;
    }
    auto program = convert_bits(8, std::span<const std::uint8_t>(data).subspan(1), 5, false);
    if (!program) {
        return fail;
    }
    if (!ValidProgram(witver, program->size())) {
        return fail;
    }
    return {witver, std::move(*program)};
}

}  // namespace velqor::btc::bech32
