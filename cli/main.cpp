// velqor: key pairs, message signatures and their checks from the shell, on
// the library's public API alone.
//
// Exit status (cli/command.h): 0 success (verify: valid), 1 the operation
// failed (verify: invalid), 2 a wrong command line, 3 verify could not check
// the signature (inconclusive), 4 an input could not be read as what it
// should be (a file, a key, an address, a signature).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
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
#include "cli/jsonl.h"
#include "cli/outcome.h"
#include "velqor/keys.h"
#include "velqor/velqor.h"
#include "velqor/version.h"

namespace {

using cli::Failure;
using cli::Given;
using cli::UsageError;
using velqor::AddressType;
using velqor::SignatureFormat;

// Shared, like kMessageFile, by sign and verify, so that both describe the message options in the
// same words.
const cli::Option kMessage{"message", 0, "TEXT", "the message is TEXT"};
const cli::Option kMessageFile{"message-file", 0, "FILE",
                               "the message is the content of FILE (- for standard input)"};
// One prefix byte and the 32-byte x coordinate. RunGenerate tells by this size whether the new key
// has SegWit and Taproot addresses.
constexpr std::size_t kCompressedKeySize = 33;

// For the commands that read a key. generate declares a "key-file" of its own, because there the
// file is written.
const cli::Option kKeyFile{"key-file", 0, "FILE",
                           "read the private key from the first line of FILE (- for stdin)"};

// The address types by the names people use for them, case aside; the first
// of each is the one help and errors name.
struct TypeName {
    AddressType type;
    const char* name;
};
// TypeNamed returns the first match, so no two entries may be equal when case is ignored.
// TypeChoices spells the names out by hand and has to be changed together with this table.
constexpr TypeName kTypeNames[] = {
    {AddressType::P2PKH, "p2pkh"},
    {AddressType::P2SH_P2WPKH, "p2sh-p2wpkh"},
    {AddressType::P2WPKH, "p2wpkh"},
    {AddressType::P2TR, "p2tr"},
    {AddressType::P2PKH, "legacy"},
    {AddressType::P2SH_P2WPKH, "p2wpkh-p2sh"},
    {AddressType::P2SH_P2WPKH, "nested-segwit"},
    {AddressType::P2WPKH, "segwit"},
    {AddressType::P2WPKH, "native-segwit"},
    {AddressType::P2WPKH, "bech32"},
    {AddressType::P2TR, "taproot"},
    {AddressType::P2TR, "bech32m"},
};
// Also the order in which generate and address print the addresses, and in which TypeOfOwnAddress
// tries them.
constexpr AddressType kAllTypes[] = {AddressType::P2PKH, AddressType::P2SH_P2WPKH,
                                     AddressType::P2WPKH, AddressType::P2TR};

// How sign writes the signature.
enum class Form {
    kCompact,   // the compact signature with the header of the address type (BIP-137)
    kElectrum,  // the compact signature with the classic compressed-key header
    kBip322,    // BIP-322 simple where the BIP allows it, else full
    kBip322Simple,
    kBip322Full,
};
struct FormName {
    Form form;
    const char* name;
};
// The error text in GivenForm repeats these names by hand; a new name belongs in both.
constexpr FormName kFormNames[] = {
    {Form::kCompact, "compact"},
    {Form::kCompact, "bip137"},
    {Form::kElectrum, "electrum"},
    {Form::kBip322, "bip322"},
    {Form::kBip322Simple, "bip322-simple"},
    {Form::kBip322Full, "bip322-full"},
};

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts are needed since std::tolower is undefined for negative values.
bool SameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Leaves an unknown name to the caller: for --type it is a usage error, for a TYPE:WIF record an
// unreadable key.
std::optional<AddressType> TypeNamed(std::string_view text) {
    for (const TypeName& t : kTypeNames)
        if (SameLetters(text, t.name)) return t.type;
    return std::nullopt;
}

std::string TypeChoices() {
    return "p2pkh, p2sh-p2wpkh, p2wpkh or p2tr (or legacy, p2wpkh-p2sh, nested-segwit, segwit, "
           "native-segwit, bech32, taproot, bech32m)";
}

// An empty result means the option was not given, so the caller may apply its own default; a wrong
// name never comes back as empty but throws.
std::optional<AddressType> GivenType(const Given& given) {
    const auto it = given.find("type");
    if (it == given.end()) return std::nullopt;
    if (const std::optional<AddressType> t = TypeNamed(it->second)) return t;
    throw UsageError{"--type must be " + TypeChoices() + ", not " + cli::Quoted(it->second)};
}

// As GivenType: empty when the option is absent, a UsageError when its name is unknown.
std::optional<Form> GivenForm(const Given& given) {
    const auto it = given.find("format");
    if (it == given.end()) return std::nullopt;
    for (const FormName& f : kFormNames)
        if (SameLetters(it->second, f.name)) return f.form;
    throw UsageError{
        "--format must be compact, bip137, electrum, bip322, bip322-simple or bip322-full, not " +
        cli::Quoted(it->second)};
}

std::string ToolUsage() {
    return "Usage: velqor COMMAND [OPTIONS]\n"
           "       velqor --help | --version\n"
           "\n"
           "Bitcoin key pairs and message signatures.\n"
           "\n"
           "Commands:\n"
           "  generate  make a new key pair and print it\n"
           "  address   print the addresses of a private key\n"
           "  sign      sign a message with a private key\n"
           "  verify    check a message signature against an address\n"
           "\n"
           "Run 'velqor COMMAND --help' for the options of a command, 'man velqor' for more.\n"
           "Exit status: 0 success (verify: valid), 1 the operation failed (verify:\n"
           "invalid), 2 a wrong command line, 3 verify could not check the signature\n"
           "(inconclusive), 4 an input could not be read (a file, key, address or signature).\n";
}

// "velqor: TEXT" or "velqor COMMAND: TEXT" on standard error; TEXT may hold
// what came from outside, so it is escaped.
void Complain(std::string_view who, std::string_view text) {
    cli::WriteErr(std::string(who) + ": " + cli::Printable(text) + "\n");
}

// The library's error text, printed safely: it may echo an address as given.
void LibraryError(const velqor::Error& error) {
    // Unlike Complain it puts no command name before the text.
    cli::WriteErr(cli::Printable(error.message()) + "\n");
}

// The exit status of a failed operation other than verify: an input that did
// not read (the key, above all) or any other failure.
int FailedStatus(const velqor::Error& error) {
    // Lets a script tell input that has to be corrected (4) from an operation that failed on
    // readable input (1).
    return error.kind() == velqor::ErrorKind::Malformed ? cli::kExitUnreadable : cli::kExitFailed;
}

bool Has(const Given& given, const char* key) {
    return given.count(key) != 0;
}

// Has to agree with the way ReadMessage picks its source. The sign commands ask here before
// anything is read, so that the key and the message are never both taken from standard input.
bool MessageOnStdin(const Given& given) {
    if (Has(given, "message")) return false;
    const auto file = given.find("message-file");
    return file == given.end() || file->second == "-";
}

// The message of sign and verify: --message, --message-file or standard input,
// byte for byte in every case; typed on a terminal, after a prompt.
cli::Message ReadMessage(const Given& given, std::string_view who) {
    // Refused rather than ranked: taking one silently could sign or check another text than the
    // one meant.
    if (Has(given, "message") && Has(given, "message-file"))
        throw UsageError{"give either --message or --message-file, not both"};
    if (const auto it = given.find("message"); it != given.end()) return cli::Message(it->second);
    const std::string prompt =
        std::string(who) +
        ": type the message, then Ctrl-D (twice to end it without a line feed)\n";
    if (const auto it = given.find("message-file"); it != given.end())
        return cli::Message::FromFile(it->second, prompt);
    return cli::Message::Read(STDIN_FILENO, "standard input", prompt);
}

// A private key as read: its line, kept in wiped memory, and the record in it.
struct KeyInput {
    // Owns the bytes that record's views point into, so the line must live, unchanged, for as long
    // as the record is used.
    cli::SecretText line;
    cli::KeyRecord record;
    // Empty when the record names no type; ReadKey refuses a name it does not know.
    std::optional<AddressType> type;  // of a TYPE:WIF record
};

// The key of sign and address: from --key-file, or the first line of
// standard input (typed on a terminal without echo, after a prompt).
// The first line of the key file at path (- for standard input), kept in
// wiped memory.
cli::SecretText ReadKeyFileLine(const std::string& path, const std::string& prompt) {
    // Standard input is not opened here and so is not closed either; the descriptor below is
    // closed on both ways out.
    if (path == "-") return cli::ReadKeyLine(STDIN_FILENO, "standard input", prompt);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // errno is read while the message is being put together, before another system call has a
    // reason to change it.
    if (fd < 0)
        throw Failure{"cannot read " + cli::Named(path) + ": " + std::strerror(errno),
                      cli::kExitUnreadable};
    try {
        cli::SecretText line = cli::ReadKeyLine(fd, path, prompt);
        ::close(fd);
        return line;
    } catch (...) {
        ::close(fd);
        // The Failure goes on to Run as it was; this block exists only to close the descriptor.
        throw;
    }
}

// Fills the line first and parses it in place, so the key is not copied into an ordinary string.
// The WIF text itself is not decoded here: callers learn from the library whether it is a real
// key.
KeyInput ReadKey(const Given& given, std::string_view who) {
    const std::string prompt = std::string(who) + ": private key (WIF, not shown): ";
    const auto key_file = given.find("key-file");
    KeyInput key;
    key.line = ReadKeyFileLine(key_file == given.end() ? "-" : key_file->second, prompt);
    key.record = cli::ParseKeyLine(key.line.View());
    // Covers an empty first line and one of blanks alone, which would otherwise reach the library
    // as a malformed key.
    if (key.record.wif.empty()) throw Failure{"no key given", cli::kExitUnreadable};
    // An unknown TYPE stops the command instead of being dropped: falling back to the default
    // would give an address the wallet's record did not mean. Example: "p2wpkh:" before the key
    // sets type to P2WPKH.
    if (!key.record.type.empty()) {
        key.type = TypeNamed(key.record.type);
        if (!key.type)
            throw Failure{
                "the key's type " + cli::Quoted(key.record.type) + " is not " + TypeChoices(),
                cli::kExitUnreadable};
    }
    return key;
}

// A key that did not decode: the library's text and what the tool reads.
int KeyError(const velqor::Error& error, std::string_view who) {
    // Prints the library's reason first, then the accepted forms, but only when the key did not
    // read; for a readable key that cannot do what was asked the hint would mislead.
    LibraryError(error);
    if (error.kind() == velqor::ErrorKind::Malformed)
        cli::WriteErr(std::string(who) +
                      ": the key must be a WIF text, the 'Private:' line of 'velqor generate' or "
                      "TYPE:WIF\n");
    return FailedStatus(error);
}

// Witness addresses read in either case; Base58 ones only as written.
bool SameAddress(std::string_view given, std::string_view own) {
    // The prefix is looked for in own, the address made from the key, so given may be written in
    // capitals: BC1Q... matches bc1q.... Base58 uses case to tell digits apart, so there only the
    // exact text counts.
    return given == own ||
           ((own.starts_with("bc1") || own.starts_with("tb1")) && SameLetters(given, own));
}

// "[" the decimal byte values "]", written straight into `out`.
void AppendByteList(cli::SecretText& out, const velqor::Bytes& bytes, char separator) {
    // The digits are made by hand because the bytes may be those of the private key: number
    // formatting through ordinary strings would leave copies that nobody wipes.
    out.Push('[');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out.Push(separator);
        const unsigned v = bytes[i];
        // Example: 207 pushes '2', then 20 % 10 = '0', then '7'; 7 skips both tests and pushes one
        // digit. The test for 10 also holds from 100 up, so the middle zero is not lost.
        if (v >= 100) out.Push(static_cast<char>('0' + v / 100));
        if (v >= 10) out.Push(static_cast<char>('0' + v / 10 % 10));
        out.Push(static_cast<char>('0' + v % 10));
    }
    out.Push(']');
}

// Clears the secret fields of a key pair before it is released.
struct KeyWiper {
    // A reference, so the wiper must be declared after the key: it is then destroyed first and
    // clears the fields while they still exist.
    velqor::BtcKey& key;
    ~KeyWiper() {
        // The key is held twice, as WIF text and as raw bytes, and both have to go.
        cli::Wipe(key.Private);
        cli::Wipe(key.Priv.data(), key.Priv.size());
    }
};

// Writes the WIF text to a new file that only its owner may read; an existing
// file is never replaced.
void WriteKeyFile(const std::string& path, std::string_view wif) {
    // O_CREAT with O_EXCL makes the test for an existing file and the creation one step, so
    // nothing can slip in between. The mode is given at creation, so the file is at no moment open
    // to other users.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // Told apart from other faults because the remedy differs: choose another name.
        if (errno == EEXIST)
            throw Failure{cli::Named(path) + " already exists; a key file is never replaced"};
        throw Failure{"cannot create " + cli::Named(path) + ": " + std::strerror(errno)};
    }
    // The text with its line feed is put together in wiped memory, not in a std::string.
    cli::SecretText line;
    line.Append(wif);
    line.Push('\n');
    std::string_view rest = line.View();
    int error = 0;
    // write may take only part of the text, so the loop goes on with the rest until nothing is
    // left or an error is noted.
    while (!rest.empty() && error == 0) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        // A signal arrived before anything was written; the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 sets no errno, so EIO stands in for it; without that the loop would turn
        // forever.
        if (n <= 0) error = n < 0 ? errno : EIO;
        if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a failed write only at close. An earlier error is kept, as it is
    // nearer the cause.
    if (::close(fd) != 0 && error == 0) error = errno;
    // A partial file is removed, so that it is not taken for a usable key and the same name can be
    // tried again. O_EXCL ensured that this run created it.
    if (error != 0) {
        ::unlink(path.c_str());
        throw Failure{"cannot write " + cli::Named(path) + ": " + std::strerror(error)};
    }
}

// Does everything that can fail early, the options, the key pair and the addresses, before a key
// file appears; only then is the output built and written.
int RunGenerate(const Given& given) {
    const auto key_file = given.find("key-file");
    // Without --key-file the key goes to standard output anyway, so "-" is refused rather than
    // given a second meaning.
    if (key_file != given.end() && key_file->second == "-")
        throw UsageError{"--key-file needs a file name (without it the key is printed)"};
    // These two are settings of the library, not arguments, and so are set before GenerateKeyPair
    // is called. Both are assigned each time, to false as well.
    velqor::Testnet = Has(given, "testnet");
    velqor::Uncompressed = Has(given, "uncompressed");
    velqor::Result<velqor::BtcKey> key = velqor::GenerateKeyPair();
    if (!key) {
        LibraryError(key.error());
        return cli::kExitFailed;
    }
    // Placed after the error check because *key exists only on success. From here on each return
    // and each exception clears the secret fields.
    const KeyWiper wiper{*key};
    // The SegWit and Taproot addresses, made before a key file is: they need
    // the compressed key, and an uncompressed one has the P2PKH address alone.
    std::vector<std::pair<std::string_view, std::string>> more_addresses;
    if (key->Pub.size() == kCompressedKeySize) {
        for (const AddressType type : kAllTypes) {
            // Already there as key->Address, which is printed under the plain label "Address".
            if (type == AddressType::P2PKH) continue;
            velqor::Result<std::string> address = velqor::AddressOf(key->Private, type);
            if (!address) {
                LibraryError(address.error());
                // No key file has been written yet, so this way out leaves nothing behind.
                return cli::kExitFailed;
            }
            more_addresses.emplace_back(velqor::AddressTypeName(type), std::move(*address));
        }
    }
    const bool secret_printed = key_file == given.end();
    // Written before anything is printed: if it throws, no address of a key that was not saved is
    // shown to the user.
    if (!secret_printed) WriteKeyFile(key_file->second, key->Private);

    // Built in wiped memory and written without a stream buffer: it holds the key.
    cli::SecretText out;
    const bool json = Has(given, "json");
    if (secret_printed) {
        // From here on each piece ends the value before it and opens the next. The JSON and the
        // labelled form run in step, so a new field needs both texts.
        out.Append(json ? "{\"Private\":\"" : "Private: ");
        out.Append(key->Private);
        out.Append(json ? "\",\"Priv\":" : "\nPriv: ");
        // The separator makes the same list a JSON array (commas) or plain text (spaces).
        AppendByteList(out, key->Priv, json ? ',' : ' ');
        out.Append(json ? ",\"Public\":\"" : "\nPublic: ");
    } else {
        out.Append(json ? "{\"Public\":\"" : "Public: ");
    }
    // Base58 and hexadecimal texts need no JSON escapes.
    out.Append(key->Public);
    // The closing quote in the JSON text belongs to "Public", which was opened before the key was
    // appended.
    out.Append(json ? "\",\"Pub\":" : "\nPub: ");
    AppendByteList(out, key->Pub, json ? ',' : ' ');
    out.Append(json ? ",\"Address\":\"" : "\nAddress: ");
    out.Append(key->Address);
    for (const auto& [name, address] : more_addresses) {
        // The JSON text closes the address before it and opens the next name; the last address is
        // closed after the loop.
        out.Append(json ? "\",\"" : "\n");
        out.Append(name);
        out.Append(json ? "\":\"" : ": ");
        out.Append(address);
    }
    out.Append(json ? "\"}\n" : "\n");
    cli::WriteOut(out.View());
    return cli::kExitOk;
}

// The key's address of each type it has: all four for a compressed key, the
// P2PKH one alone for an uncompressed key.
std::vector<AddressType> TypesOfKey(const velqor::WifKey& key) {
    // SegWit and Taproot addresses are defined for compressed keys, so asking for them here would
    // only produce an error.
    if (!key.compressed) return {AddressType::P2PKH};
    return {std::begin(kAllTypes), std::end(kAllTypes)};
}

int RunAddress(const Given& given) {
    // Read before the key, so that a mistyped --type is reported before anyone is asked to type a
    // key.
    std::optional<AddressType> type = GivenType(given);
    const KeyInput key = ReadKey(given, "velqor address");
    // Decoded for two reasons: to report a bad key with the hint on accepted forms, and to learn
    // whether it is compressed. The addresses themselves are made from the WIF text.
    const velqor::Result<velqor::WifKey> decoded = velqor::DecodeWif(key.record.wif);
    if (!decoded) return KeyError(decoded.error(), "velqor address");
    // --type outranks the TYPE of the key's record. From here on a set type also means one address
    // without a label in the plain output.
    if (!type) type = key.type;
    const std::vector<AddressType> types =
        type ? std::vector<AddressType>{*type} : TypesOfKey(*decoded);
    const bool json = Has(given, "json");
    std::string out = json ? "{" : "";
    for (const AddressType t : types) {
        const velqor::Result<std::string> address = velqor::AddressOf(key.record.wif, t);
        if (!address) {
            LibraryError(address.error());
            // Addresses are collected in out and written at the end, so an error at a later type
            // leaves standard output empty instead of half filled.
            return FailedStatus(address.error());
        }
        if (json) {
            // out starts as "{", so a size above 1 means that an entry is already there and a
            // comma is due.
            if (out.size() > 1) out += ',';
            cli::AppendString(out, velqor::AddressTypeName(t));
            out += ':';
            cli::AppendString(out, *address);
        } else if (type) {
            out += *address + "\n";
        } else {
            out += std::string(velqor::AddressTypeName(t)) + ": " + *address + "\n";
        }
    }
    cli::WriteOut(json ? out + "}\n" : out);
    return cli::kExitOk;
}

// The type whose address of the key is `address`; a Failure when the key has none.
AddressType TypeOfOwnAddress(std::string_view wif, std::string_view address) {
    // Has to come first: the errors further down may quote the address, and a private key pasted
    // by mistake would end up on the screen.
    if (cli::LooksLikeKey(address))
        throw Failure{
            "--address looks like a private key (not shown); give the address to sign "
            "for",
            cli::kExitUnreadable};
    // An address that does not read is named by its fault, not as another key's.
    if (const velqor::Result<velqor::AddressInfo> info = velqor::ParseAddress(address); !info)
        throw Failure{info.error().message(), cli::kExitUnreadable};
    // Makes the key's address of each type and compares, since an address does not lead back to
    // its key. The address text also settles the network: one that AddressOf does not produce for
    // this key finds no match.
    for (const AddressType t : kAllTypes) {
        const velqor::Result<std::string> own = velqor::AddressOf(wif, t);
        // A type the key cannot have, such as P2WPKH for an uncompressed key, gives an error here
        // and is passed over.
        if (own && SameAddress(address, *own)) return t;
    }
    throw Failure{"the key does not own the address " + cli::Quoted(address) +
                  " ('velqor address' lists the addresses it owns)"};
}

// The signature format of a form for an address type: BIP-322 simple where
// the BIP allows it (native SegWit and Taproot), else full.
SignatureFormat FormatOf(Form form, AddressType type) {
    // Has no default branch, so a compiler that warns about unhandled enumerators can point here
    // when a Form is added.
    switch (form) {
        case Form::kCompact:
        case Form::kElectrum:
            return SignatureFormat::Compact;
        // Example: bip322 gives the simple form for P2WPKH but the full form for P2PKH and
        // P2SH-P2WPKH.
        case Form::kBip322:
            return type == AddressType::P2WPKH || type == AddressType::P2TR
                       ? SignatureFormat::Bip322Simple
                       : SignatureFormat::Bip322Full;
        // A form asked for by name is kept whatever the type; SignMessageAs decides whether the
        // two go together.
        case Form::kBip322Simple:
            return SignatureFormat::Bip322Simple;
        case Form::kBip322Full:
            return SignatureFormat::Bip322Full;
    }
    // Reached only by a value that is no Form at all.
    velqor::Fatal("FormatOf: form out of range");
}

// The value of an option of 32 bits, if given.
std::optional<std::uint32_t> GivenNumber(const Given& given, const char* key) {
    const auto it = given.find(key);
    if (it == given.end()) return std::nullopt;
    const std::string& text = it->second;
    std::uint32_t n = 0;
    // from_chars accepts no blanks and no sign for an unsigned type, and it does not depend on the
    // locale.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The end is compared because from_chars stops quietly at the first foreign character: "12x"
    // would otherwise count as 12. 4294967296 is one too large for 32 bits and arrives as an error
    // code.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        throw UsageError{std::string("--") + key + " needs a number from 0 to 4294967295, not " +
                         cli::Quoted(text)};
    return n;
}

// BIP-322's options of sign: the pre-2.0 form, and to_sign's version, lock
// time and sequence of a full signature.
velqor::SignOptions SignOptionsFor(const Given& given, SignatureFormat format) {
    // Starts from the library's defaults and changes only what was given. Options that do not fit
    // the format are refused, not dropped, since the user would otherwise get a signature that
    // means something else.
    velqor::SignOptions options;
    options.prefixed = !Has(given, "unprefixed");
    if (!options.prefixed && format == SignatureFormat::Compact)
        throw UsageError{"--unprefixed goes with a BIP-322 signature only"};
    // Pairs each option with a pointer to the member it sets, so that one loop does the parsing,
    // the format check and the assignment for all three.
    const struct {
        const char* key;
        std::uint32_t velqor::SignOptions::*field;
    } numbers[] = {
        {"tx-version", &velqor::SignOptions::version},
        {"lock-time", &velqor::SignOptions::lock_time},
        {"sequence", &velqor::SignOptions::sequence},
    };
    for (const auto& n : numbers) {
        const std::optional<std::uint32_t> value = GivenNumber(given, n.key);
        if (!value) continue;
        // Tested for each option given, even one with the value 0: what counts is that it was
        // asked for.
        if (format != SignatureFormat::Bip322Full)
            throw UsageError{std::string("--") + n.key +
                             " goes with a full BIP-322 signature only (--format bip322-full)"};
        // n.field is evaluated first and picks the member of options that receives the number.
        options.*n.field = *value;
    }
    return options;
}

// How the address of --script pays to it, by --type.
struct WrappingName {
    velqor::ScriptWrapping wrapping;
    const char* name;
};
// Matched without regard to case, like the address types, but a separate set: with --script these
// are the only names --type takes.
constexpr WrappingName kWrappingNames[] = {
    {velqor::ScriptWrapping::P2WSH, "p2wsh"},
    {velqor::ScriptWrapping::P2SH, "p2sh"},
    {velqor::ScriptWrapping::P2SH_P2WSH, "p2sh-p2wsh"},
};

// The bytes of a hexadecimal text, or none.
std::optional<velqor::Bytes> BytesOfHex(std::string_view hex) {
    // Gives -1 for anything but a digit of either case, which the loop tests before it joins two
    // of them.
    const auto digit = [](char ch) {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return -1;
    };
    // An odd number of digits leaves half a byte over. Empty text passes and gives an empty
    // result, which the caller has to refuse itself.
    if (hex.size() % 2 != 0) return std::nullopt;
    velqor::Bytes out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

// sign --script: a BIP-322 signature for the address of a witness or redeem
// script with the keys of --key-file and --key-files (comma-separated files,
// each with a key on its first line).
int RunSignScript(const Given& given) {
    // Checks the options first, then reads the message, then the keys, so that a wrong command
    // line is reported before any input is used up.
    if (Has(given, "address")) throw UsageError{"--script names the address; give no --address"};
    // Without --type the script is paid to directly as P2WSH.
    velqor::ScriptWrapping wrapping = velqor::ScriptWrapping::P2WSH;
    if (const auto it = given.find("type"); it != given.end()) {
        const auto named =
            std::find_if(std::begin(kWrappingNames), std::end(kWrappingNames),
                         [&](const WrappingName& w) { return SameLetters(w.name, it->second); });
        if (named == std::end(kWrappingNames))
            throw UsageError{"--type with --script must be p2wsh, p2sh or p2sh-p2wsh, not " +
                             cli::Quoted(it->second)};
        wrapping = named->wrapping;
    }
    // Plain bip322 is the default here, as a script has no compact signature to fall back on.
    const Form form = GivenForm(given).value_or(Form::kBip322);
    if (form == Form::kCompact || form == Form::kElectrum)
        throw UsageError{
            "a script is signed in BIP-322 only (--format bip322, bip322-simple or "
            "bip322-full)"};
    // Plain bip322 becomes simple only for P2WSH without any of the full form's numbers. Example:
    // bip322 with --lock-time turns full and is accepted, while bip322-simple with --lock-time
    // stays simple and is refused by SignOptionsFor.
    const SignatureFormat format =
        form == Form::kBip322Simple ||
                (form == Form::kBip322 && wrapping == velqor::ScriptWrapping::P2WSH &&
                 !Has(given, "tx-version") && !Has(given, "lock-time") && !Has(given, "sequence"))
            ? SignatureFormat::Bip322Simple
            : SignatureFormat::Bip322Full;
    const velqor::SignOptions options = SignOptionsFor(given, format);
    // at() finds its entry because RunSign comes here only when --script was given.
    const std::optional<velqor::Bytes> script = BytesOfHex(cli::Trim(given.at("script")));
    if (!script || script->empty()) throw UsageError{"--script must be the script in hexadecimal"};

    // Keeps the order of the command line: --key-file first, then the entries of --key-files.
    std::vector<std::string> paths;
    if (const auto it = given.find("key-file"); it != given.end()) paths.push_back(it->second);
    if (const auto it = given.find("key-files"); it != given.end()) {
        std::string_view rest = it->second;
        for (;;) {
            // Example: "a,b" gives "a", then "b" with no comma left, which ends the loop. "a,,b"
            // or a trailing comma gives an empty name, refused further down.
            const std::size_t comma = rest.find(',');
            paths.emplace_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    // With no file named, a single key is read from standard input, as in plain sign.
    if (paths.empty()) paths.emplace_back("-");
    std::size_t from_stdin = 0;
    for (const std::string& path : paths) {
        if (path.empty()) throw UsageError{"--key-files lists an empty file name"};
        from_stdin += path == "-" ? 1 : 0;
    }
    // Standard input can serve one reader: the first would leave the second an empty or wrong
    // rest. So at most one key comes from it, and none when the message does.
    if (from_stdin > 1 || (from_stdin == 1 && MessageOnStdin(given)))
        throw UsageError{"standard input gives the message or one key, not more"};
    const cli::Message message = ReadMessage(given, "velqor sign");

    // lines wipes itself, but wifs holds ordinary string copies, which the signing call takes as a
    // vector. Those have to be cleared by the explicit calls to wipe() below.
    std::vector<cli::SecretText> lines;
    std::vector<std::string> wifs;
    const auto wipe = [&wifs] {
        for (std::string& w : wifs) velqor::WipeString(w);
    };
    try {
        for (const std::string& path : paths) {
            // One key from each file, from its first line alone. A TYPE in the record has no say
            // here, since --type names the wrapping.
            lines.push_back(ReadKeyFileLine(path, "velqor sign: private key (WIF, not shown): "));
            const cli::KeyRecord record = cli::ParseKeyLine(lines.back().View());
            if (record.wif.empty()) throw Failure{"no key given", cli::kExitUnreadable};
            wifs.emplace_back(record.wif);
        }
    } catch (...) {
        // Clears the keys read so far when a later file fails, then lets the error go on to Run.
        wipe();
        throw;
    }
    const velqor::Result<std::string> signature =
        velqor::SignMessageAsScript(message.View(), wifs, *script, wrapping, format, options);
    if (!signature) {
        // The error text does not need the keys, so they are cleared before it is reported.
        wipe();
        return KeyError(signature.error(), "velqor sign");
    }
    // The keys' network names the address (the signature is the same on either).
    const velqor::Result<velqor::WifKey> first = velqor::DecodeWif(wifs.front());
    // paths has at least one entry, so wifs.front() exists. Should that key not decode, the main
    // network is assumed, which affects only the address shown, not the signature.
    const velqor::Network network = first ? first->network : velqor::Network::Main;
    const velqor::Result<std::string> signed_for =
        velqor::AddressOfScript(*script, wrapping, network);
    // After the last use of the keys and before the write, which may throw.
    wipe();
    cli::WriteOut(*signature + "\n");
    // Goes to standard error so that standard output holds the signature alone. If the address
    // cannot be made, the signature is still given and this note is left out.
    if (signed_for) cli::WriteErr("velqor sign: signed for " + *signed_for + "\n");
    return cli::kExitOk;
}

int RunSign(const Given& given) {
    // Taken before --type and --format are looked at, because with --script --type has other names
    // and would be refused by GivenType.
    if (Has(given, "script")) return RunSignScript(given);
    if (Has(given, "key-files")) throw UsageError{"--key-files goes with --script"};
    const std::optional<AddressType> given_type = GivenType(given);
    const std::optional<Form> given_form = GivenForm(given);
    const auto address = given.find("address");
    // Both choose the address type, and they could contradict each other.
    if (given_type && address != given.end())
        throw UsageError{"give either --type or --address, not both"};
    const auto key_file = given.find("key-file");
    const bool key_on_stdin = key_file == given.end() || key_file->second == "-";
    // Checked before anything is read. The two texts differ because without --key-file the user
    // may not know that the key, too, would be read from standard input.
    if (key_on_stdin && MessageOnStdin(given))
        throw UsageError{key_file == given.end()
                             ? "the message is read from standard input, so the key needs "
                               "--key-file FILE"
                             : "the key and the message cannot both come from standard input"};
    // The message first: a usage error in it must not wait for a key on standard input.
    const cli::Message message = ReadMessage(given, "velqor sign");
    const KeyInput key = ReadKey(given, "velqor sign");
    // A view into key.line: key has to stay in place until the signature is made.
    const std::string_view wif = key.record.wif;

    // The type: as given, of the address to sign for, of the key's record, or P2PKH.
    AddressType type = given_type.value_or(key.type.value_or(AddressType::P2PKH));
    if (address != given.end()) {
        // Decoded before the comparison, so that a bad key is reported as one; otherwise each
        // address would fail and the message would be that the key does not own it.
        const velqor::Result<velqor::WifKey> decoded = velqor::DecodeWif(wif);
        if (!decoded) return KeyError(decoded.error(), "velqor sign");
        // An address outranks the TYPE of the key's record, since it states exactly what to sign
        // for.
        type = TypeOfOwnAddress(wif, cli::Trim(address->second));
    }
    // Taproot has no compact signature, so its default is BIP-322.
    const Form form =
        given_form.value_or(type == AddressType::P2TR ? Form::kBip322 : Form::kCompact);

    // Made before signing, because its success also helps to decide which signing call is used. A
    // malformed key ends the command here; other errors wait, so that the signing call can give
    // its own reason first.
    const velqor::Result<std::string> signed_for = velqor::AddressOf(wif, type);
    if (!signed_for && signed_for.error().kind() == velqor::ErrorKind::Malformed)
        return KeyError(signed_for.error(), "velqor sign");
    // The classic signature as it always was (also Electrum's form on SegWit
    // addresses); the others from the message layer, which refuses what the
    // key or the type cannot sign.
    const bool classic = (type == AddressType::P2PKH && form == Form::kCompact) ||
                         (form == Form::kElectrum && type != AddressType::P2TR && signed_for);
    const SignatureFormat format = FormatOf(form, type);
    // Called for the classic signature too, although that call takes no options, so that
    // --unprefixed or --lock-time with a compact signature is refused and not ignored.
    const velqor::SignOptions options = SignOptionsFor(given, format);
    // Examples: P2PKH with compact, the default, goes to SignMessage, and so does electrum for
    // P2WPKH with a compressed key. P2WPKH with compact needs the header of its type and goes to
    // SignMessageAs, as does electrum for P2TR.
    const velqor::Result<std::string> signature =
        classic ? velqor::SignMessage(message.View(), wif)
                : velqor::SignMessageAs(message.View(), wif, type, format, options);
    if (!signature) return KeyError(signature.error(), "velqor sign");
    // A signature whose address cannot be named is not printed: the error about the address is
    // reported instead.
    if (!signed_for) {
        LibraryError(signed_for.error());
        return FailedStatus(signed_for.error());
    }
    cli::WriteOut(*signature + "\n");
    // Tells the user which of the key's addresses was used, which matters when the type came from
    // a default or from the key's record.
    cli::WriteErr("velqor sign: signed for " + *signed_for + "\n");
    return cli::kExitOk;
}

// Has three ways out: the batch, a verdict with its exit status, and a verdict that could not be
// written. A signature that does not hold is an ordinary result here, not an exception.
int RunVerify(const Given& given) {
    // --threads or --progress alone leads here as well, so a single check never runs with batch
    // options quietly ignored.
    if (Has(given, "batch") || Has(given, "threads") || Has(given, "progress")) {
        cli::RunBatch(cli::BatchRequestFrom(given));
        return cli::kExitOk;
    }
    const auto address_option = given.find("address");
    const auto signature_option = given.find("signature");
    if (address_option == given.end()) throw UsageError{"--address ADDRESS is required"};
    if (signature_option == given.end()) throw UsageError{"--signature SIG is required"};
    // What a paste adds around them is not theirs; the message is taken as it is.
    const std::string_view address = cli::Trim(address_option->second);
    const std::string_view signature = cli::Trim(signature_option->second);
    const bool json = Has(given, "json");

    // Starts out as the refusal and is replaced only if the address does not look like a key. In
    // that case the message is not read and the library never sees the text.
    velqor::Result<velqor::MessageCheck> check =
        velqor::Error(velqor::ErrorKind::Malformed,
                      "the address looks like a private key (not shown); never pass a key as an "
                      "address");
    if (!cli::LooksLikeKey(address)) {
        cli::Message message = ReadMessage(given, "velqor verify");
        // The signature was made over exact bytes, so line ends are touched only when -u asks for
        // it.
        if (Has(given, "u")) message.RemoveCarriageReturns();
        check = velqor::VerifyMessage(message.View(), signature, address);
    }
    // Fixed before any output, as the exit status depends on the check and not on how it is
    // printed.
    const cli::State state = cli::StateOf(check);

    std::string out;
    if (json) {
        out = "{";
        cli::AppendCheck(out, check);
        out += "}\n";
    } else {
        // The word alone, so that a script can compare the whole output.
        out = check ? "true\n" : "false\n";
    }
    // The verdict first on standard output, the detail or the reason on standard error.
    std::optional<Failure> unwritten;
    // A failed write is held back, so that the reason for the verdict still reaches standard
    // error.
    try {
        cli::WriteOut(out);
    } catch (const Failure& f) {
        unwritten = f;
    }
    // The detail names BIP-322's time T and age S when they are not 0.
    if (!json) {
        // Left out with --json, where the object already holds the error or the type and format.
        cli::WriteErr(cli::Printable(check ? velqor::Describe(*check) : check.error().message()) +
                      "\n");
    }
    // Outranks the verdict: a caller who reads standard output has received nothing, so status 0
    // would be misleading.
    if (unwritten) {
        Complain("velqor verify", unwritten->text);
        return cli::kExitFailed;
    }
    return cli::ExitStatus(state);
}

// Each entry gives the name, the synopsis, the description, the options and the function to run.
// The functions look options up by the same literal names, so a renamed option has to be changed
// in both places. "u" has no long name and is looked up by its letter.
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
        "address",
        "[--key-file FILE] [--type TYPE] [--json]",
        "Prints the addresses of a private key, one per line with its type as label:\n"
        "P2PKH, P2SH-P2WPKH, P2WPKH and P2TR for a compressed key, P2PKH alone for an\n"
        "uncompressed one. With --type (or a TYPE:WIF key) it prints that address\n"
        "alone, without a label. The key is read as sign reads it: from the first line\n"
        "of standard input (asked for on a terminal, not shown) or of --key-file.",
        {
            kKeyFile,
            {"type", 0, "TYPE", "print the address of TYPE alone (as sign's --type)"},
            {"json", 0, nullptr, "print one JSON object, the addresses by type"},
            cli::kHelpOption,
        },
        RunAddress,
    },
    {
        "sign",
        "[--message TEXT | --message-file FILE] [--key-file FILE]\n"
        "                   [--type TYPE | --address ADDRESS] [--format FORMAT]\n"
        "                   [--unprefixed] [--tx-version N] [--lock-time T] [--sequence S]\n"
        "       velqor sign --script HEX [--key-file FILE] [--key-files FILE,FILE...]\n"
        "                   [--type p2wsh|p2sh|p2sh-p2wsh] [--format FORMAT] ...",
        "Signs a message with a private key and prints the Base64 signature on\n"
        "standard output, and the address it signed for on standard error.\n"
        "The key is read from the first line of standard input (asked for on a\n"
        "terminal, not shown), or of --key-file: a WIF text, the 'Private:' line of\n"
        "'velqor generate', or a wallet's TYPE:WIF export (TYPE then chooses the\n"
        "address type). It is never taken from an argument, which would show it in\n"
        "process listings. Without --message and --message-file the message is read\n"
        "from standard input, byte for byte, and the key must then come from\n"
        "--key-file. A FILE of - is standard input.\n"
        "\n"
        "The signature is for the key's address of TYPE, or for ADDRESS (one of the\n"
        "key's), in FORMAT: compact (also bip137; the header of the address type) for\n"
        "p2pkh, p2sh-p2wpkh and p2wpkh; electrum (the classic compressed-key header on\n"
        "SegWit addresses); bip322 (simple for p2wpkh and p2tr, full for the others),\n"
        "bip322-simple or bip322-full. TYPE and FORMAT are read in any case; TYPE may\n"
        "also be legacy, p2wpkh-p2sh, nested-segwit, segwit, native-segwit, bech32,\n"
        "taproot or bech32m. The default is compact, and bip322 for p2tr. The SegWit\n"
        "and Taproot types need a compressed key. BIP-322 signatures carry the 2.0.0\n"
        "prefix (smp, ful) unless --unprefixed asks for the pre-2.0 form; a full one\n"
        "may be made \"valid at time T and age S\" with --lock-time and --sequence.\n"
        "\n"
        "With --script the signature is BIP-322 for the address of the witness or\n"
        "redeem script HEX (TYPE p2wsh, the default, p2sh or p2sh-p2wsh), signed\n"
        "with the keys of --key-file and --key-files; a k-of-n multisig script takes\n"
        "k of its keys. FORMAT bip322 is simple for p2wsh, else full.",
        {
            kMessage,
            kMessageFile,
            kKeyFile,
            {"type", 0, "TYPE", "p2pkh (the default), p2sh-p2wpkh, p2wpkh, p2tr, or an alias"},
            {"address", 0, "ADDRESS", "sign for ADDRESS, which must be one of the key's"},
            {"format", 0, "FORMAT",
             "compact (bip137), electrum, bip322, bip322-simple or bip322-full"},
            {"unprefixed", 0, nullptr, "BIP-322: the pre-2.0 form, without the smp/ful prefix"},
            {"tx-version", 0, "N", "BIP-322 full: to_sign's version, 0 (the default) or 2"},
            {"lock-time", 0, "T", "BIP-322 full: to_sign's lock time (\"valid at time T\")"},
            {"sequence", 0, "S", "BIP-322 full: its input's sequence (\"and age S\")"},
            {"script", 0, "HEX", "sign for the address of this witness or redeem script"},
            {"key-files", 0, "FILE,FILE...", "with --script: more key files, one key each"},
            cli::kHelpOption,
        },
        RunSign,
    },
    {
        "verify",
        "--address ADDRESS --signature SIG [--message TEXT | --message-file FILE]\n"
        "                     [-u] [--json]\n"
        "       velqor verify --batch FILE [--threads N] [--progress] [-u]",
        "Checks that SIG was made over the message by the key behind ADDRESS. Prints\n"
        "\"true\" or \"false\" alone on standard output; on standard error the address\n"
        "type and the signature format (such as \"P2WPKH, BIP-322 simple\"), or the\n"
        "reason. With --json, one JSON object on standard output instead:\n"
        "{\"valid\":true,\"state\":\"valid\",\"type\":...,\"format\":...,\"lock_time\":0,\n"
        "\"sequence\":0} or {\"valid\":false,\"state\":...,\"error\":...}.\n"
        "Exit status: 0 valid, 1 invalid, 2 a wrong command line, 3 inconclusive (read\n"
        "but not checkable here: a script, version or form the library does not know),\n"
        "4 the signature, address or message could not be read.\n"
        "ADDRESS is P2PKH, P2SH-P2WPKH, P2WPKH or P2TR (a P2SH or P2WSH script other than\n"
        "a single key's is inconclusive); SIG a compact signature (BIP-137 headers, or a\n"
        "compressed-key header on a SegWit address) or a BIP-322 one (smp, ful, or the\n"
        "pre-2.0 unprefixed forms). Blanks around ADDRESS and SIG are dropped. Without\n"
        "--message and --message-file the message is read from standard input, byte\n"
        "for byte.\n"
        "\n"
        "With --batch, each line of FILE is a JSON object with the strings \"message\"\n"
        "(or \"message_hex\"), \"signature\" and \"address\", and any \"id\"; each gets one\n"
        "JSON line on standard output, in input order (line format 2):\n"
        "{\"v\":2,\"line\":N,\"id\":...,\"valid\":...,\"state\":...} with the fields above.\n"
        "Blank lines are skipped. A count goes to standard error, and on a terminal (or\n"
        "with --progress) the progress. The exit status is 0 when the batch ran,\n"
        "whatever the verdicts, 1 when writing failed, 4 when reading failed.",
        {
            {"address", 0, "ADDRESS", "the signer's address"},
            {"signature", 0, "SIG", "the Base64 signature"},
            kMessage,
            kMessageFile,
            {nullptr, 'u', nullptr, "remove every carriage return from the message first"},
            {"json", 0, nullptr, "print the verdict as one JSON object"},
            {"batch", 0, "FILE", "verify the JSON lines of FILE (- for standard input)"},
            {"threads", 0, "N", "verify the batch on N threads (0, the default: every core)"},
            {"progress", 0, nullptr, "show the batch's progress even when not on a terminal"},
            cli::kHelpOption,
        },
        RunVerify,
    },
};

// The one place where a command's exceptions become messages and exit statuses, so the commands
// just throw UsageError or Failure. argv[0] is the command's name here.
int Run(const cli::Command& command, int argc, char** argv) {
    const std::string who = std::string("velqor ") + command.name;
    try {
        const Given given = cli::ParseOptions(command, argc, argv);
        // Looked at before the command runs, so that --help works without the options the command
        // requires.
        if (Has(given, "help")) {
            // Collected as a string and sent through WriteOut, so that a failed write is reported
            // like any other.
            std::ostringstream usage;
            cli::PrintCommandUsage(command, usage);
            cli::WriteOut(usage.str());
            return cli::kExitOk;
        }
        return command.run(given);
    } catch (const UsageError& e) {
        // Only a usage error points to --help; the other failures would not be solved by reading
        // it.
        cli::WriteErr(who + ": " + cli::Printable(e.text) + "\ntry '" + who + " --help'\n");
        return cli::kExitUsage;
    } catch (const Failure& e) {
        Complain(who, e.text);
        // The status travels with the Failure, so the place that throws decides between a failed
        // operation and unreadable input.
        return e.status;
    } catch (const std::bad_alloc&) {
        // Nothing here may allocate.
        cli::WriteErr(who);
        // Two writes instead of one joined string, as joining would need memory. who was built
        // before the try block and is still there.
        cli::WriteErr(": out of memory\n");
        return cli::kExitFailed;
    }
}

// For mistakes made before a command is known, so the hint names the tool's own help.
int ToolUsageError(std::string_view problem) {
    cli::WriteErr("velqor: " + cli::Printable(problem) + "\ntry 'velqor --help'\n");
    return cli::kExitUsage;
}

int Main(int argc, char** argv) {
    // An address that does not parse is the operation's failure, not a usage
    // mistake: the library's option summary stays unprinted.
    velqor::UsagePrinter = [] {};

    // Must come before argv[1] is read; it also covers an argc of 0.
    if (argc < 2) return ToolUsageError("a command is needed");
    const std::string_view first = argv[1];
    const bool help = first == "--help" || first == "-h";
    const bool version = first == "--version" || first == "-V";
    if (help || version) {
        // The two options stand alone: "velqor --help sign" is refused rather than answered with
        // the general help.
        if (argc > 2) return ToolUsageError("unexpected argument " + cli::Quoted(argv[2]));
        try {
            cli::WriteOut(help ? ToolUsage() : "velqor " + std::string(velqor::Version()) + "\n");
        } catch (const Failure& e) {
            // Run's handlers do not cover this write, so its Failure is caught here.
            Complain("velqor", e.text);
            return cli::kExitFailed;
        }
        return cli::kExitOk;
    }
    for (const cli::Command& command : kCommands) {
        // The command's own options follow it; the parser sees it as the program name.
        if (first == command.name) return Run(command, argc - 1, argv + 1);
    }
    // Reached when no entry of kCommands has this name; names are compared exactly, case included.
    return ToolUsageError("unknown command " + cli::Quoted(first));
}

}  // namespace

int main(int argc, char** argv) {
    // Catches an allocation that fails outside Run's own try block, such as while the text of a
    // usage error is put together.
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc&) {
        // Nothing here may allocate.
        cli::WriteErr("velqor: out of memory\n");
        return cli::kExitFailed;
    }
}
