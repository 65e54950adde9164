#pragma once

// The tool's commands: their options, how a command line is read against
// them, and their help.

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace cli {

// Exit status, the same for every command:
constexpr int kExitOk = 0;            // success; verify: the signature is valid
constexpr int kExitFailed = 1;        // the operation failed; verify: the signature is invalid
constexpr int kExitUsage = 2;         // the command line was wrong
constexpr int kExitInconclusive = 3;  // verify: the signature could not be checked
constexpr int kExitUnreadable = 4;    // an input could not be read as what it should be

struct Option {
    const char* name;   // long name without the dashes; nullptr for a letter only
    char letter;        // short name; 0 for none
    const char* value;  // placeholder of the value; nullptr for a switch
    const char* help;

    std::string Key() const;       // the name, or the letter: how Given knows it
    std::string Flag() const;      // "--name" or "-l"
    std::string Spelling() const;  // the flag and its placeholder
};

// The options given, by Option::Key. Every option may be given once.
using Given = std::map<std::string, std::string>;

struct Command {
    const char* name;
    const char* synopsis;     // after "velqor NAME "
    const char* description;  // paragraphs, wrapped by hand
    std::vector<Option> options;
    int (*run)(const Given& given);  // the exit status
};

// A wrong command line: the text goes to standard error with a pointer to
// the command's help.
struct UsageError {
    std::string text;
};

// An operation that failed outside the library (a file that cannot be read),
// with the exit status it ends the tool with.
struct Failure {
    std::string text;
    int status = kExitFailed;
};

inline const Option kHelpOption{"help", 'h', nullptr, "show this help and exit"};

// Reads argv[1..] against the command's options (argv[0] is the command's
// name). A long option matches only as written in full (no abbreviations);
// its value follows as the next argument or after '='. Letters may be grouped
// (-uh). Throws UsageError; an argument that looks like a private key is
// never quoted in it.
Given ParseOptions(const Command& command, int argc, char** argv);

void PrintCommandUsage(const Command& command, std::ostream& out);

// "'text'", or the words that stand for it when it looks like a private key
// (a wallet-import text, alone or in a "Private:" or "TYPE:" record).
std::string Quoted(std::string_view text);
// The text, or the words that stand for it when it looks like a private key.
std::string Named(std::string_view text);
bool LooksLikeKey(std::string_view text);

}  // namespace cli
