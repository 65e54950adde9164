// The tool's command line and what it shows of outside text: any argument
// vector is read or refused with a UsageError, whose text never quotes a
// private key; what is read holds declared options only; Printable leaves no
// control character and no bidirectional control in what reaches a terminal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cli/io.h"
#include "fuzz/fuzz_util.h"

namespace {

int Nothing(const cli::Given&) {
    return 0;
}

const cli::Command kCommand{
    "sign",
    "",
    "",
    {
        {"message", 0, "TEXT", ""},
        {"key-file", 0, "FILE", ""},
        {"json", 0, nullptr, ""},
        {nullptr, 'u', nullptr, ""},
        {"type", 't', "TYPE", ""},
        cli::kHelpOption,
    },
    Nothing,
};

bool Declared(const std::string& key) {
    for (const cli::Option& o : kCommand.options)
        if (o.Key() == key) return true;
    return false;
}

// No C0 control, DEL, C1 control (as UTF-8) or bidirectional control.
bool SafeToShow(std::string_view s) {
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) return false;
    }
    for (const std::string_view bad :
         {"\xc2\x80", "\xc2\x9b", "\xe2\x80\xae", "\xe2\x80\xab", "\xe2\x81\xa6", "\xe2\x80\x8b"})
        if (s.find(bad) != std::string_view::npos) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = velqor::fuzz::AsText({data, size});
    FUZZ_CHECK(SafeToShow(cli::Printable(input)));
    FUZZ_CHECK(SafeToShow(cli::Printable(cli::Quoted(input))));

    // The arguments, separated by NUL bytes; argv[0] is the command's name.
    std::vector<std::string> words = {"sign"};
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        words.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    try {
        const cli::Given given =
            cli::ParseOptions(kCommand, static_cast<int>(words.size()), argv.data());
        for (const auto& [key, value] : given) FUZZ_CHECK(Declared(key));
    } catch (const cli::UsageError& e) {
        FUZZ_CHECK(!cli::LooksLikeKey(e.text));
    }
    return 0;
}
