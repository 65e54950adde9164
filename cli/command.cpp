/*
 * Reads a command's arguments against its option table and prints the same table as help.
 * ParseOptions walks the words once, looks each option up in the table and hands it to Record,
 * which files it in the Given map under Option::Key. The first wrong word ends the walk with a
 * UsageError, so a caller gets a complete map or none. Words copied from the command line into an
 * error go through Quoted first, which withholds what looks like a private key. Nothing is kept
 * between calls.
 */
#include "cli/command.h"

#include <algorithm>
#include <ostream>
#include <string_view>

#include "velqor/keys.h"

namespace cli {

namespace {

constexpr std::string_view kNotShown = "(looks like a private key; not shown)";

// An option as the help lists it: "-h, --help", "    --json", "-u".
std::string HelpColumn(const Option& o) {
    // A letter-only option already spells as "-u". A long one without a letter gets four blanks,
    // the width of "-h, ", so that the long names line up.
    if (o.name == nullptr) return o.Spelling();
    return (o.letter != 0 ? std::string("-") + o.letter + ", " : std::string("    ")) +
           o.Spelling();
}

const Option* FindLong(const Command& command, std::string_view name) {
    for (const Option& o : command.options)
        if (o.name != nullptr && name == o.name) return &o;
    return nullptr;
}

const Option* FindLetter(const Command& command, char letter) {
    for (const Option& o : command.options)
        if (o.letter != 0 && o.letter == letter) return &o;
    return nullptr;
}

// The -h and --help spellings share one key, so "-h --help" counts as given twice. emplace leaves
// the first value in place and reports false.
void Record(Given& given, const Option& o, std::string value) {
    if (!given.emplace(o.Key(), std::move(value)).second)
        throw UsageError{"option '" + o.Flag() + "' given twice"};
}

}  // namespace

std::string Option::Key() const {
    return name != nullptr ? name : std::string(1, letter);
}

std::string Option::Flag() const {
    return name != nullptr ? std::string("--") + name : std::string("-") + letter;
}

std::string Option::Spelling() const {
    return value != nullptr ? Flag() + " " + value : Flag();
}

bool LooksLikeKey(std::string_view text) {
    // Every word of the text, split at blanks, ':' and '=', so that a key in
    // a record ("Private: K…", "p2wpkh:K…") or an option ("--key=K…") counts.
    // A WIF text is 51 or 52 characters; longer words are not decoded at all,
    // so that a huge argument costs no quadratic Base58 decoding.
    constexpr std::string_view kSeparators = " \t\r\n:=";
    constexpr std::size_t kLongestWif = 52;
    std::size_t start = 0;
    while (start < text.size()) {
        // Without a further separator find_first_of gives npos. The clamp to the text's size makes
        // the last word end there, and start then moves past the end and stops the loop.
        const std::size_t end = std::min(text.find_first_of(kSeparators, start), text.size());
        const std::string_view word = text.substr(start, end - start);
        // Neighbouring separators give empty words: "Private: K" splits into "Private", "" and
        // "K".
        if (!word.empty() && word.size() <= kLongestWif && velqor::LooksLikeWif(word)) return true;
        start = end + 1;
    }
    return false;
}

std::string Quoted(std::string_view text) {
    if (LooksLikeKey(text)) return std::string(kNotShown);
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('\'');
    quoted.append(text);
    quoted.push_back('\'');
    return quoted;
}

std::string Named(std::string_view text) {
    return LooksLikeKey(text) ? std::string(kNotShown) : std::string(text);
}

Given ParseOptions(const Command& command, int argc, char** argv) {
    Given given;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A bare "--" or "-" matches neither option branch and ends as an unexpected argument.
        if (arg.starts_with("--") && arg.size() > 2) {
            const std::size_t eq = arg.find('=');
            // For "--file=a" eq is 6, so the name is the 4 characters from position 2, "file".
            // Only the first '=' splits; later ones stay in the value.
            const std::string_view name = arg.substr(2, eq == arg.npos ? arg.npos : eq - 2);
            const Option* o = FindLong(command, name);
            if (o == nullptr)
                throw UsageError{"unknown option " + Quoted("--" + std::string(name))};
            if (o->value == nullptr) {
                if (eq != arg.npos) throw UsageError{"option '" + o->Flag() + "' takes no value"};
                // A switch is recorded with an empty value; its presence in the map is what tells
                // that it was given.
                Record(given, *o, "");
            } else if (eq != arg.npos) {
                Record(given, *o, std::string(arg.substr(eq + 1)));
            } else {
                if (i + 1 == argc) throw UsageError{"option '" + o->Flag() + "' needs a value"};
                // The next argument is taken as it stands, even when it begins with '-', so a
                // value of "-" is possible. The increment keeps the loop from reading it again as
                // an option.
                Record(given, *o, argv[++i]);
            }
        } else if (arg.starts_with("-") && arg.size() > 1 && arg != "--") {
            // Letters, grouped or alone; a letter with a value takes the rest
            // of the word or the next argument.
            for (std::size_t k = 1; k < arg.size(); ++k) {
                const Option* o = FindLetter(command, arg[k]);
                if (o == nullptr) {
                    const std::string letter = std::string("-") + arg[k];
                    throw UsageError{"unknown option " + Quoted(letter)};
                }
                if (o->value == nullptr) {
                    Record(given, *o, "");
                    continue;
                }
                if (k + 1 < arg.size()) {
                    // The rest of the word is the value unchanged: for a letter f that takes a
                    // value, "-f=x" gives "=x".
                    Record(given, *o, std::string(arg.substr(k + 1)));
                } else {
                    if (i + 1 == argc) throw UsageError{"option '" + o->Flag() + "' needs a value"};
                    Record(given, *o, argv[++i]);
                }
                break;
            }
        } else {
            throw UsageError{"unexpected argument " + Quoted(arg)};
        }
    }
    return given;
}

void PrintCommandUsage(const Command& command, std::ostream& out) {
    out << "Usage: velqor " << command.name << ' ' << command.synopsis << "\n\n"
        << command.description << "\n\nOptions:\n";
    std::size_t width = 0;
    // The widest column is found first, so that width + 2 - column.size() below is at least 2 and
    // cannot wrap around.
    for (const Option& o : command.options) width = std::max(width, HelpColumn(o).size());
    for (const Option& o : command.options) {
        const std::string column = HelpColumn(o);
        out << "  " << column << std::string(width + 2 - column.size(), ' ') << o.help << '\n';
    }
}

}  // namespace cli
