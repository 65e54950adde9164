// Writes a mixed input for `velqor verify --batch`, for the scaling benchmark
// (bench/batch_scaling.sh):
//
//   velqor-batch-input LINES > input.jsonl
//
// Every ten lines: four compact P2PKH signatures, one compact P2SH-P2WPKH,
// two BIP-322 simple P2WPKH, one BIP-322 simple P2TR, one signature over
// another message (invalid) and one line without a signature (malformed); each
// line has an "id". 500 distinct signatures by 50 keys are cycled, so that
// making the input takes a moment while every line is checked in full.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/jsonl.h"
#include "velqor/btc/wallet.h"
#include "velqor/platform/sha256.h"
#include "velqor/velqor.h"

namespace {

constexpr std::size_t kKeys = 50;
constexpr std::size_t kDistinct = 500;

std::string Wif(std::size_t seed) {
    const std::string text = "scaling key " + std::to_string(seed);
    const auto d = velqor::platform::Sha256::Digest(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return velqor::btc::NewPrivateAddr(velqor::Bytes(d.begin(), d.end()), 128, true).String();
}

std::string Must(const velqor::Result<std::string>& r) {
    if (!r) {
        std::fprintf(stderr, "velqor-batch-input: %s\n", r.error().message().c_str());
        std::exit(1);
    }
    return *r;
}

// The line of item i, without its id.
std::string Line(std::size_t i, const std::string& wif) {
    using velqor::AddressType;
    using velqor::SignatureFormat;
    const std::string message = "scaling message " + std::to_string(i);
    const auto item = [&](AddressType type, SignatureFormat format) {
        return velqor::BatchItem{message, Must(velqor::SignMessageAs(message, wif, type, format)),
                                 Must(velqor::AddressOf(wif, type))};
    };
    switch (i % 10) {
        case 4:
            return cli::ItemLine(item(AddressType::P2SH_P2WPKH, SignatureFormat::Compact));
        case 5:
        case 6:
            return cli::ItemLine(item(AddressType::P2WPKH, SignatureFormat::Bip322Simple));
        case 7:
            return cli::ItemLine(item(AddressType::P2TR, SignatureFormat::Bip322Simple));
        case 8: {
            velqor::BatchItem wrong = item(AddressType::P2PKH, SignatureFormat::Compact);
            wrong.message += '!';
            return cli::ItemLine(wrong);
        }
        case 9:
            return "{\"message\":\"" + message + "\"}\n";
        default:
            return cli::ItemLine(item(AddressType::P2PKH, SignatureFormat::Compact));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t lines = 0;
    const std::string_view arg = argc == 2 ? argv[1] : "";
    if (const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), lines);
        ec != std::errc() || end != arg.data() + arg.size()) {
        std::fprintf(stderr, "usage: velqor-batch-input LINES\n");
        return 2;
    }
    std::vector<std::string> distinct;
    for (std::size_t i = 0; i < kDistinct; ++i) distinct.push_back(Line(i, Wif(i % kKeys)));
    for (std::size_t i = 0; i < lines; ++i) {
        const std::string& line = distinct[i % kDistinct];
        // The id goes first: {"id":N, then the object's fields.
        std::string out = "{\"id\":";
        out += std::to_string(i);
        out += ',';
        out.append(line, 1);
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
