// velqor: key pairs, message signatures and their checks from the shell, on
// the library's public API alone.
//
// Exit status: 0 success, 1 the operation failed (the reason on standard
// error), 2 the command line was wrong (a usage message on standard error).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/batch.h"
#include "cli/command.h"
#include "cli/io.h"
#include "velqor/btc/addr.h"
#include "velqor/velqor.h"

namespace {

using cli::Failure;
using cli::Given;
using cli::UsageError;

const cli::Option kMessage{"message", 0, "TEXT", "the message is TEXT"};
const cli::Option kMessageFile{"message-file", 0, "FILE",
                               "the message is the content of FILE (- for standard input)"};

// The library's text for a key that is not Base58 at all.
constexpr std::string_view kNotBase58 = "Decodeb58 failed";

constexpr std::size_t kCompressedKeySize = 33;

// The address types and signature formats by their option values.
template <typename Value>
struct Choice {
    Value value;
    const char* option;
};

constexpr Choice<velqor::AddressType> kTypes[] = {
    {velqor::AddressType::P2PKH, "p2pkh"},
    {velqor::AddressType::P2SH_P2WPKH, "p2sh-p2wpkh"},
    {velqor::AddressType::P2WPKH, "p2wpkh"},
    {velqor::AddressType::P2TR, "p2tr"},
};

constexpr Choice<velqor::SignatureFormat> kFormats[] = {
    {velqor::SignatureFormat::Compact, "compact"},
    {velqor::SignatureFormat::Bip322Simple, "bip322-simple"},
    {velqor::SignatureFormat::Bip322Full, "bip322-full"},
};

// How the address of --script pays to it.
constexpr Choice<velqor::ScriptWrapping> kWrappings[] = {
    {velqor::ScriptWrapping::P2WSH, "p2wsh"},
    {velqor::ScriptWrapping::P2SH, "p2sh"},
    {velqor::ScriptWrapping::P2SH_P2WSH, "p2sh-p2wsh"},
};

void PrintToolUsage(std::ostream& out) {
    out << "Usage: velqor COMMAND [OPTIONS]\n"
           "       velqor --help | --version\n"
           "\n"
           "Bitcoin key pairs and message signatures.\n"
           "\n"
           "Commands:\n"
           "  generate  make a new key pair and print it\n"
           "  sign      sign a message with a WIF private key\n"
           "  verify    check a message signature against an address\n"
           "\n"
           "Run 'velqor COMMAND --help' for the options of a command.\n"
           "Exit status: 0 success, 1 the operation failed, 2 a wrong command line.\n";
}

std::string ToolUsage() {
    std::ostringstream out;
    PrintToolUsage(out);
    return out.str();
}

// "velqor: TEXT" or "velqor COMMAND: TEXT" on standard error; TEXT may hold
// what came from outside, so it is escaped.
void Complain(std::string_view who, std::string_view text) {
    cli::WriteErr(std::string(who) + ": " + cli::Printable(text) + "\n");
}

// The library's error text, printed safely: it may echo an address as given.
void LibraryError(const velqor::Error& error) {
    cli::WriteErr(cli::Printable(error.message()) + "\n");
}

bool Has(const Given& given, const char* key) {
    return given.count(key) != 0;
}

// The value of --KEY, one of `choices`; `fallback` when the option is not given.
template <typename Value, std::size_t N>
Value Chosen(const Given& given, const char* key, const Choice<Value> (&choices)[N],
             Value fallback) {
    const auto it = given.find(key);
    if (it == given.end()) return fallback;
    std::string allowed;
    for (std::size_t i = 0; i < N; ++i) {
        if (it->second == choices[i].option) return choices[i].value;
        allowed += i == 0 ? "" : i + 1 == N ? " or " : ", ";
        allowed += choices[i].option;
    }
    throw UsageError{std::string("--") + key + " must be " + allowed + ", not '" + it->second +
                     "'"};
}

// The message of sign and verify: --message, --message-file or standard input,
// byte for byte in every case.
cli::Message ReadMessage(const Given& given) {
    if (Has(given, "message") && Has(given, "message-file"))
        throw UsageError{"give either --message or --message-file, not both"};
    if (const auto it = given.find("message"); it != given.end()) return cli::Message(it->second);
    if (const auto it = given.find("message-file"); it != given.end())
        return cli::Message::FromFile(it->second);
    return cli::Message::Read(STDIN_FILENO, "standard input");
}

bool MessageOnStdin(const Given& given) {
    if (Has(given, "message")) return false;
    const auto file = given.find("message-file");
    return file == given.end() || file->second == "-";
}

// "[" the decimal byte values "]", written straight into `out`.
void AppendByteList(cli::SecretText& out, const velqor::Bytes& bytes, char separator) {
    out.Push('[');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out.Push(separator);
        const unsigned v = bytes[i];
        if (v >= 100) out.Push(static_cast<char>('0' + v / 100));
        if (v >= 10) out.Push(static_cast<char>('0' + v / 10 % 10));
        out.Push(static_cast<char>('0' + v % 10));
    }
    out.Push(']');
}

// Clears the secret fields of a key pair before it is released.
struct KeyWiper {
    velqor::BtcKey& key;
    ~KeyWiper() {
        cli::Wipe(key.Private);
        cli::Wipe(key.Priv.data(), key.Priv.size());
    }
};

// Writes the WIF text to a new file that only its owner may read; an existing
// file is never replaced.
void WriteKeyFile(const std::string& path, std::string_view wif) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == EEXIST) throw Failure{path + " already exists; a key file is never replaced"};
        throw Failure{"cannot create " + path + ": " + std::strerror(errno)};
    }
    cli::SecretText line;
    line.Append(wif);
    line.Push('\n');
    std::string_view rest = line.View();
    int error = 0;
    while (!rest.empty() && error == 0) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error = n < 0 ? errno : EIO;
        if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(path.c_str());
        throw Failure{"cannot write " + path + ": " + std::strerror(error)};
    }
}

int RunGenerate(const Given& given) {
    const auto key_file = given.find("key-file");
    if (key_file != given.end() && key_file->second == "-")
        throw UsageError{"--key-file needs a file name (without it the key is printed)"};
    velqor::Testnet = Has(given, "testnet");
    velqor::Uncompressed = Has(given, "uncompressed");
    velqor::Result<velqor::BtcKey> key = velqor::GenerateKeyPair();
    if (!key) {
        LibraryError(key.error());
        return cli::kExitFailed;
    }
    const KeyWiper wiper{*key};
    // The SegWit and Taproot addresses, made before a key file is: they need
    // the compressed key, and an uncompressed one has the P2PKH address alone.
    std::vector<std::pair<std::string_view, std::string>> more_addresses;
    if (key->Pub.size() == kCompressedKeySize) {
        for (const Choice<velqor::AddressType>& type : kTypes) {
            if (type.value == velqor::AddressType::P2PKH) continue;
            velqor::Result<std::string> address = velqor::AddressOf(key->Private, type.value);
            if (!address) {
                LibraryError(address.error());
                return cli::kExitFailed;
            }
            more_addresses.emplace_back(velqor::AddressTypeName(type.value), std::move(*address));
        }
    }
    const bool secret_printed = key_file == given.end();
    if (!secret_printed) WriteKeyFile(key_file->second, key->Private);

    // Built in wiped memory and written without a stream buffer: it holds the key.
    cli::SecretText out;
    const bool json = Has(given, "json");
    if (secret_printed) {
        out.Append(json ? "{\"Private\":\"" : "Private: ");
        out.Append(key->Private);
        out.Append(json ? "\",\"Priv\":" : "\nPriv: ");
        AppendByteList(out, key->Priv, json ? ',' : ' ');
        out.Append(json ? ",\"Public\":\"" : "\nPublic: ");
    } else {
        out.Append(json ? "{\"Public\":\"" : "Public: ");
    }
    // Base58 and hexadecimal texts need no JSON escapes.
    out.Append(key->Public);
    out.Append(json ? "\",\"Pub\":" : "\nPub: ");
    AppendByteList(out, key->Pub, json ? ',' : ' ');
    out.Append(json ? ",\"Address\":\"" : "\nAddress: ");
    out.Append(key->Address);
    for (const auto& [name, address] : more_addresses) {
        out.Append(json ? "\",\"" : "\n");
        out.Append(name);
        out.Append(json ? "\":\"" : ": ");
        out.Append(address);
    }
    out.Append(json ? "\"}\n" : "\n");
    cli::WriteOut(out.View());
    return cli::kExitOk;
}

// The first line of the key file at path (- for standard input).
cli::SecretText ReadKeyFile(const std::string& path, std::string_view prompt) {
    if (path == "-") return cli::ReadKeyLine(STDIN_FILENO, "standard input", prompt);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure{"cannot read " + path + ": " + std::strerror(errno)};
    try {
        cli::SecretText line = cli::ReadKeyLine(fd, path, prompt);
        ::close(fd);
        return line;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

// The bytes of a hexadecimal text, or none.
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view hex) {
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

// sign --script: a BIP-322 signature for the address of a witness or redeem
// script with the keys of --key-file and --key-files (a comma-separated list
// of files, each with a WIF key on its first line).
int RunSignScript(const Given& given) {
    const velqor::ScriptWrapping wrapping =
        Chosen(given, "type", kWrappings, velqor::ScriptWrapping::P2WSH);
    const velqor::SignatureFormat format =
        Chosen(given, "format", kFormats, velqor::SignatureFormat::Bip322Full);
    const std::optional<std::vector<std::uint8_t>> script = FromHex(given.at("script"));
    if (!script || script->empty()) throw UsageError{"--script must be the script in hexadecimal"};
    std::vector<std::string> paths;
    if (const auto it = given.find("key-file"); it != given.end()) paths.push_back(it->second);
    if (const auto it = given.find("key-files"); it != given.end()) {
        std::string_view rest = it->second;
        while (true) {
            const std::size_t comma = rest.find(',');
            paths.emplace_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (paths.empty()) paths.emplace_back("-");
    std::size_t from_stdin = 0;
    for (const std::string& path : paths) {
        if (path.empty()) throw UsageError{"--key-files lists an empty file name"};
        from_stdin += path == "-";
    }
    if (from_stdin > 1 || (from_stdin == 1 && MessageOnStdin(given)))
        throw UsageError{"standard input gives the message or one key, not more"};
    const cli::Message message = ReadMessage(given);

    std::vector<std::string> wifs;
    const auto wipe = [&wifs] {
        for (std::string& w : wifs) cli::Wipe(w);
    };
    try {
        for (const std::string& path : paths) {
            const cli::SecretText line =
                ReadKeyFile(path, "velqor sign: private key (WIF, not shown): ");
            wifs.emplace_back(cli::KeyText(line.View()));
        }
    } catch (...) {
        wipe();
        throw;
    }
    const velqor::Result<std::string> signature =
        velqor::SignMessageAsScript(message.View(), wifs, *script, wrapping, format);
    wipe();
    if (!signature) {
        LibraryError(signature.error());
        return cli::kExitFailed;
    }
    cli::WriteOut(*signature + "\n");
    return cli::kExitOk;
}

int RunSign(const Given& given) {
    if (Has(given, "script")) return RunSignScript(given);
    if (Has(given, "key-files")) throw UsageError{"--key-files goes with --script"};
    const velqor::AddressType type = Chosen(given, "type", kTypes, velqor::AddressType::P2PKH);
    const velqor::SignatureFormat format =
        Chosen(given, "format", kFormats, velqor::SignatureFormat::Compact);
    const auto key_file = given.find("key-file");
    const bool key_on_stdin = key_file == given.end() || key_file->second == "-";
    if (key_on_stdin && MessageOnStdin(given))
        throw UsageError{key_file == given.end()
                             ? "the message is read from standard input, so the key needs "
                               "--key-file FILE"
                             : "the key and the message cannot both come from standard input"};
    // The message first: a usage error in it must not wait for a key on standard input.
    const cli::Message message = ReadMessage(given);

    constexpr std::string_view kPrompt = "velqor sign: private key (WIF, not shown): ";
    cli::SecretText line;
    if (key_on_stdin) {
        line = cli::ReadKeyLine(STDIN_FILENO, "standard input", kPrompt);
    } else {
        const std::string& path = key_file->second;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw Failure{"cannot read " + path + ": " + std::strerror(errno)};
        try {
            line = cli::ReadKeyLine(fd, path, kPrompt);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
    }

    // The classic signature as it always was; the others from the message layer.
    const std::string_view wif = cli::KeyText(line.View());
    const velqor::Result<std::string> signature =
        type == velqor::AddressType::P2PKH && format == velqor::SignatureFormat::Compact
            ? velqor::SignMessage(message.View(), wif)
            : velqor::SignMessageAs(message.View(), wif, type, format);
    if (!signature) {
        LibraryError(signature.error());
        if (signature.error().message() == kNotBase58)
            cli::WriteErr(
                "velqor sign: hint: the key must be a WIF text, such as the 'Private:' line of "
                "'velqor generate'\n");
        return cli::kExitFailed;
    }
    cli::WriteOut(*signature + "\n");
    return cli::kExitOk;
}

int RunVerify(const Given& given) {
    if (Has(given, "batch") || Has(given, "threads")) {
        cli::RunBatch(cli::BatchRequestFrom(given));
        return cli::kExitOk;
    }
    const auto address = given.find("address");
    const auto signature = given.find("signature");
    if (address == given.end()) throw UsageError{"--address ADDRESS is required"};
    if (signature == given.end()) throw UsageError{"--signature SIG is required"};
    cli::Message message = ReadMessage(given);
    if (Has(given, "u")) message.RemoveCarriageReturns();
    const velqor::Result<velqor::MessageCheck> verified =
        velqor::VerifyMessage(message.View(), signature->second, address->second);
    if (verified) {
        cli::WriteOut("true\n" + velqor::Describe(*verified) + "\n");
        return cli::kExitOk;
    }
    // "false" first on standard output, the reason on standard error.
    std::optional<Failure> unwritten;
    try {
        cli::WriteOut("false\n");
    } catch (const Failure& f) {
        unwritten = f;
    }
    LibraryError(verified.error());
    if (unwritten) Complain("velqor verify", unwritten->text);
    return cli::kExitFailed;
}

const cli::Command kCommands[] = {
    {
        "generate",
        "[--testnet] [--uncompressed] [--json] [--key-file FILE]",
        "Makes a new key pair and prints its fields, one per line with labels: the\n"
        "private key in wallet import format (WIF), its 32 bytes, the public key in\n"
        "hexadecimal, its bytes, and its P2PKH address (\"Address\"), then for a\n"
        "compressed key its P2SH-P2WPKH, P2WPKH and P2TR addresses; an uncompressed key\n"
        "has the P2PKH address alone. The output holds the private key: keep it to\n"
        "yourself. With --key-file the WIF text goes to a new file that only you can\n"
        "read (mode 0600; an existing file is never replaced), and only the public key\n"
        "and the addresses are printed.",
        {
            {"testnet", 0, nullptr, "a key for the test network"},
            {"uncompressed", 0, nullptr, "use the 65-byte uncompressed public key"},
            {"json", 0, nullptr, "print one JSON object instead of labelled lines"},
            {"key-file", 0, "FILE", "write the WIF private key to the new file FILE"},
            cli::kHelpOption,
        },
        RunGenerate,
    },
    {
        "sign",
        "[--message TEXT | --message-file FILE] [--key-file FILE]\n"
        "                   [--type TYPE] [--format FORMAT]\n"
        "                   [--script HEX [--key-files FILE,FILE...]]",
        "Signs a message with a WIF private key and prints the Base64 signature.\n"
        "The key is read from the first line of standard input, or from --key-file;\n"
        "it is never taken from an argument, which would show it in process listings.\n"
        "Typed on a terminal, the key is not shown. Without --message and\n"
        "--message-file the message is read from standard input, byte for byte, and\n"
        "the key must then come from --key-file. A FILE of - is standard input.\n"
        "The signature is for the key's address of TYPE, in FORMAT: compact for\n"
        "p2pkh, p2sh-p2wpkh and p2wpkh; bip322-simple or bip322-full for p2sh-p2wpkh,\n"
        "p2wpkh and p2tr. The SegWit and Taproot types need a compressed key.\n"
        "With --script the signature is BIP-322 (bip322-full by default, or\n"
        "bip322-simple for p2wsh) for the address of the witness or redeem script\n"
        "HEX, of TYPE p2wsh (the default), p2sh or p2sh-p2wsh, signed with the keys\n"
        "of --key-file and --key-files (a multisig script takes as many as it needs).",
        {
            kMessage,
            kMessageFile,
            {"key-file", 0, "FILE", "read the WIF private key from the first line of FILE"},
            {"type", 0, "TYPE", "p2pkh (the default), p2sh-p2wpkh, p2wpkh or p2tr"},
            {"format", 0, "FORMAT", "compact (the default), bip322-simple or bip322-full"},
            {"script", 0, "HEX", "sign for the address of this witness or redeem script"},
            {"key-files", 0, "FILES", "more key files for --script, separated by commas"},
            cli::kHelpOption,
        },
        RunSign,
    },
    {
        "verify",
        "--address ADDRESS --signature SIG [--message TEXT | --message-file FILE] [-u]\n"
        "       velqor verify --batch FILE [--threads N] [-u]",
        "Checks that SIG was made over the message by the key behind ADDRESS.\n"
        "Prints \"true\" and, on a second line, the address type and the signature\n"
        "format (such as \"P2WPKH, BIP-322 simple\"), and exits with 0; or prints\n"
        "\"false\", the reason on standard error, and exits with 1. ADDRESS is P2PKH,\n"
        "P2SH-P2WPKH, P2WPKH or P2TR; SIG a compact signature (BIP-137 headers, or a\n"
        "compressed-key header on a SegWit address) or a BIP-322 simple or full one.\n"
        "Without --message and --message-file the message is read from standard input,\n"
        "byte for byte.\n"
        "\n"
        "With --batch, each line of FILE is a JSON object with the strings \"message\",\n"
        "\"signature\" and \"address\"; each gets one JSON line on standard output, in\n"
        "input order: {\"line\":N,\"valid\":true,\"detail\":\"P2PKH, compact\"} or\n"
        "{\"line\":N,\"valid\":false,\"error\":...}.\n"
        "A malformed line gets its error and the batch goes on. A count of the lines\n"
        "goes to standard error. The exit status is 0 when the batch ran, whatever the\n"
        "verdicts, and 1 when reading or writing failed.",
        {
            {"address", 0, "ADDRESS", "the signer's address"},
            {"signature", 0, "SIG", "the Base64 signature"},
            kMessage,
            kMessageFile,
            {nullptr, 'u', nullptr, "remove every carriage return from the message first"},
            {"batch", 0, "FILE", "verify the JSON lines of FILE (- for standard input)"},
            {"threads", 0, "N", "verify the batch on N threads (default: the cores)"},
            cli::kHelpOption,
        },
        RunVerify,
    },
};

int Run(const cli::Command& command, int argc, char** argv) {
    const std::string who = std::string("velqor ") + command.name;
    try {
        const Given given = cli::ParseOptions(command, argc, argv);
        if (Has(given, "help")) {
            std::ostringstream usage;
            cli::PrintCommandUsage(command, usage);
            cli::WriteOut(usage.str());
            return cli::kExitOk;
        }
        return command.run(given);
    } catch (const UsageError& e) {
        std::ostringstream usage;
        cli::PrintCommandUsage(command, usage);
        cli::WriteErr(who + ": " + cli::Printable(e.text) + "\n\n" + usage.str());
        return cli::kExitUsage;
    } catch (const Failure& e) {
        Complain(who, e.text);
        return cli::kExitFailed;
    } catch (const std::bad_alloc&) {
        // Nothing here may allocate.
        cli::WriteErr(who);
        cli::WriteErr(": out of memory\n");
        return cli::kExitFailed;
    }
}

int ToolUsageError(std::string_view problem) {
    cli::WriteErr("velqor: " + cli::Printable(problem) + "\n\n" + ToolUsage());
    return cli::kExitUsage;
}

int Main(int argc, char** argv) {
    // An address that does not parse is the operation's failure, not a usage
    // mistake: the library's option summary stays unprinted.
    velqor::UsagePrinter = [] {};

    if (argc < 2) return ToolUsageError("a command is needed");
    const std::string_view first = argv[1];
    const bool help = first == "--help" || first == "-h";
    const bool version = first == "--version" || first == "-V";
    if (help || version) {
        if (argc > 2) return ToolUsageError(std::string("unexpected argument '") + argv[2] + "'");
        try {
            cli::WriteOut(help ? ToolUsage() : std::string("velqor ") + VELQOR_VERSION + "\n");
        } catch (const Failure& e) {
            Complain("velqor", e.text);
            return cli::kExitFailed;
        }
        return cli::kExitOk;
    }
    for (const cli::Command& command : kCommands) {
        // The command's own options follow it; getopt sees it as the program name.
        if (first == command.name) return Run(command, argc - 1, argv + 1);
    }
    return ToolUsageError(std::string("unknown command '") + argv[1] + "'");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc&) {
        // Nothing here may allocate.
        cli::WriteErr("velqor: out of memory\n");
        return cli::kExitFailed;
    }
}
