// The velqor tool run as a process: its output, error text and exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velqor/velqor.h"

namespace {

// Runs the built velqor executable in child processes and checks what a user sees: the exit
// status, standard output and standard error, in many cases to the last byte. Tool() starts the
// program with its input from a file or a pipe, collects both outputs in scratch files and returns
// them as an Outcome, while Terminal runs it on a pseudo-terminal for prompts and echo. Generate,
// Sign and SignAs build on Tool() to make a fresh key and real signatures, which the tests pass
// back to the tool's verify command. Scratch directories hold the files of a test or of one run
// and go away with the object, so a path must not be used after its Scratch has ended.
constexpr int kOk = 0;
// Covers a signature that does not verify as well as a command that could not do its work, such as
// running out of memory or finding the key file already there.
constexpr int kFailed = 1;
// A mistake in the command line itself; standard output stays empty and standard error ends with a
// pointer to --help.
constexpr int kUsage = 2;
// The signature was read but cannot be judged for this address, for example a compact signature
// checked against a Taproot or P2WSH address.
constexpr int kInconclusive = 3;
// An input that does not read: a malformed address, signature or key, a missing file, or an
// address that turns out to be a private key.
constexpr int kUnreadable = 4;

// What sign says on standard error after the signature.
std::string SignedFor(const std::string& address) {
    return "velqor sign: signed for " + address + "\n";
}

// Kept without a line end, because ExpectNotVerified adds the one that the tool prints.
const std::string kCrError = "You have CR chars in the message. Try to verify with -u switch.";

// A scratch directory for one test, removed with it.
class Scratch {
public:
    // mkdtemp replaces the six X characters in place, so the name has to sit in a writable string
    // and is copied to dir_ only after the call. A failure marks the test as failed but does not
    // stop it.
    Scratch() {
        std::string templ = ::testing::TempDir() + "velqor-cli-XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        dir_ = templ;
    }
    // rmdir removes an empty directory only, so the files go first. A file that the tool itself
    // creates must therefore be registered through Path(), or the directory stays behind. Names
    // listed twice do no harm, since the second unlink just fails.
    ~Scratch() {
        for (const std::string& f : files_) ::unlink(f.c_str());
        ::rmdir(dir_.c_str());
    }
    // A copy would delete the directory while the other object still uses it.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Writes `content` to a new file of the directory and returns its path.
    std::string Write(const std::string& name, std::string_view content) {
        const std::string path = dir_ + "/" + name;
        // The stream is a temporary that closes at the end of this statement, so the content is in
        // the file before the path is returned to a caller who starts the tool. Binary mode and
        // the explicit length keep zero bytes and carriage returns as given, and truncation lets a
        // test write the same name again.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
        // Remembered for the destructor. Writing one name several times, as the loops over bad
        // keys do, lists it several times.
        files_.push_back(path);
        return path;
    }
    // A file of `size` zero bytes that takes no room on disk.
    std::string Sparse(const std::string& name, off_t size) {
        const std::string path = Write(name, "");
        // Lengthening an empty file leaves a hole that reads as zero bytes, so a message of a
        // gigabyte costs neither disk space nor time to write.
        if (::truncate(path.c_str(), size) != 0) ADD_FAILURE() << "truncate failed";
        return path;
    }
    // A name in the directory that nothing has been written to; removed with it.
    std::string Path(const std::string& name) {
        // Registered without being created, for names that the tool, symlink or mkfifo will make
        // and that must not exist beforehand.
        files_.push_back(dir_ + "/" + name);
        return files_.back();
    }
    // Relies on no test writing a file of this name. With "/key" appended it also serves as a path
    // whose directory does not exist.
    std::string Missing() const { return dir_ + "/no-such-file"; }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What one run of the tool left behind. The status is the exit status, or 128 plus the signal
// number if a signal ended the process; it stays at -1, which no process can return, when the tool
// could not be run.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// How the tool's standard input is given, and the limit on its memory.
struct Launch {
    std::string input;         // the content of standard input
    // Goes before `stdin_path`: with a pipe the tool reads `input` whatever path is set. The
    // content must fit in the pipe's buffer, because Tool() writes it in one go.
    bool pipe = false;         // through a pipe instead of a file
    // Used when not empty, which allows devices such as /dev/zero and files too large to hold in a
    // string.
    std::string stdin_path;    // this file instead of `input`
    // In bytes. With 0 the tool keeps the limit it inherits from the test process.
    rlim_t address_space = 0;  // RLIMIT_AS of the tool, when not 0
};

// Standard input holding `input`, a file or a pipe.
Launch Input(std::string input, bool pipe = false) {
    Launch launch;
    launch.input = std::move(input);
    launch.pipe = pipe;
    return launch;
}

// Runs the tool with `args` as `setup` says.
Outcome Tool(const std::vector<std::string>& args, const Launch& setup) {
    // Private to this run, so runs cannot see each other's output. It is removed on return, after
    // both output files have been read into the Outcome.
    Scratch scratch;
    const std::string in =
        setup.stdin_path.empty() ? scratch.Write("stdin", setup.input) : setup.stdin_path;
    // The outputs go to files instead of pipes, so the tool cannot block on a full pipe while the
    // test waits for it to end. They are created here because the child opens them without
    // O_CREAT.
    const std::string out = scratch.Write("stdout", "");
    const std::string err = scratch.Write("stderr", "");

    std::vector<char*> argv;
    std::string program = VELQOR_CLI_PATH;
    argv.push_back(program.data());
    // execv takes pointers to non-const characters, so they point into copies made here. The
    // vector must not change once the pointers are taken, since a short string may keep its
    // characters inside the string object itself.
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    // execv finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);

    int pipe_fds[2] = {-1, -1};
    // Created before the fork so that parent and child each hold both ends; each side then closes
    // the end it does not use.
    if (setup.pipe && ::pipe(pipe_fds) != 0) ADD_FAILURE() << "pipe failed";
    const pid_t pid = ::fork();
    // The child leaves through execv or _exit alone. An ordinary exit would run the exit handlers
    // and flush the buffered output that it copied from the test process.
    if (pid == 0) {
        const int fds[3] = {setup.pipe ? pipe_fds[0] : ::open(in.c_str(), O_RDONLY),
                            ::open(out.c_str(), O_WRONLY), ::open(err.c_str(), O_WRONLY)};
        // Makes the three descriptors the tool's standard input, output and error. The codes 125,
        // 126 and 127 mark the step that failed in the child and lie outside the statuses 0 to 4
        // that the tests expect of the tool.
        for (int i = 0; i < 3; ++i)
            if (fds[i] < 0 || ::dup2(fds[i], i) < 0) ::_exit(126);
        // While the tool held a write end of its own, reading standard input would not reach the
        // end, and the tool would wait for itself.
        if (setup.pipe) ::close(pipe_fds[1]);
        if (setup.address_space != 0) {
            // Sets the soft and the hard limit alike. Resource limits survive execv, so the limit
            // set here applies to the tool.
            const rlimit limit{setup.address_space, setup.address_space};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // The parent closes its read end, writes the whole input and then closes the write end. That
    // last close is what the tool sees as the end of its input, so it has to come before waitpid
    // or both processes would wait for each other.
    if (setup.pipe) {
        // Small inputs only: the pipe holds them before the tool reads.
        ::close(pipe_fds[0]);
        const ssize_t n = ::write(pipe_fds[1], setup.input.data(), setup.input.size());
        EXPECT_EQ(n, static_cast<ssize_t>(setup.input.size()));
        ::close(pipe_fds[1]);
    }
    Outcome o;
    int wstatus = 0;
    // The check of pid comes first on purpose: after a failed fork it is -1, and waitpid would
    // take that as a request to wait for whichever child ends next.
    if (pid < 0 || ::waitpid(pid, &wstatus, 0) != pid) {
        ADD_FAILURE() << "could not run " << program;
        return o;
    }
    // Follows the shell's convention, so an exit status of 2 stays 2 and an end by SIGTERM, number
    // 15, becomes 143.
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    // Read after the process has ended, when nothing more can be added to the files.
    o.out = Slurp(out);
    o.err = Slurp(err);
    return o;
}

// Runs the tool with `args`, `input` on its standard input (a file).
Outcome Tool(const std::vector<std::string>& args, std::string_view input = {}) {
    // Without `input` the tool gets an empty file and meets the end of input at once, so a command
    // that reads standard input does not hang. The view carries its length, so messages with zero
    // bytes arrive whole.
    return Tool(args, Input(std::string(input)));
}

std::string Base64(const std::vector<std::uint8_t>& bytes) {
    // EVP_EncodeBlock writes four characters for every three bytes begun, then a zero byte. For a
    // 65-byte signature that is 4 * ((65 + 2) / 3) = 88 characters, and 89 with the zero byte.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    // The returned count leaves out the zero byte, so this cuts the string back to the text, 88
    // characters in the example.
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// Turns a list such as "2 171 9", or "2,171,9" from JSON, into bytes. An empty list gives no
// bytes, which is what ParseKey passes on when its Reader has already failed; an item without
// digits would make std::stoi throw.
std::vector<std::uint8_t> ByteValues(const std::string& list, char separator) {
    std::vector<std::uint8_t> bytes;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, separator);)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(item)));
    return bytes;
}

// A key as generate printed it. The private key is held as WIF text and as bytes, the public key
// as hexadecimal and as bytes, so the tests can compare the forms with each other. ParseKey
// returns one with empty fields when the output has the wrong shape.
struct Key {
    std::string wif;
    std::vector<std::uint8_t> priv;
    std::string pub_hex;
    std::vector<std::uint8_t> pub;
    // The P2PKH address, which compressed and uncompressed keys both have.
    std::string address;
    // A compressed key's other addresses; empty for an uncompressed key.
    std::string p2sh_p2wpkh;
    std::string p2wpkh;
    std::string p2tr;

    // The address of a type as sign's --type names it.
    const std::string& Of(const std::string& type) const {
        // Matches the lower-case names exactly, and anything else falls through to the P2PKH
        // address. That suits "p2pkh" and "legacy", but an alias such as "taproot" would also get
        // the P2PKH address, so callers have to pass the names used here. The result refers into
        // this Key.
        if (type == "p2sh-p2wpkh") return p2sh_p2wpkh;
        if (type == "p2wpkh") return p2wpkh;
        if (type == "p2tr") return p2tr;
        return address;
    }
};

// Reads a text of fixed pieces and fields: Literal() must come next, Field()
// takes everything up to the next fixed piece, made of `allowed` characters.
class Reader {
public:
    // Keeps a view and not a copy, so the text must outlive the Reader.
    explicit Reader(std::string_view text) : rest_(text) {}
    bool ok() const { return ok_; }
    // True when the pieces matched and nothing is left over, which catches additional output after
    // the last expected piece.
    bool done() const { return ok_ && rest_.empty(); }

    // A mismatch sets ok_ to false for good and leaves the rest of the text alone. Callers can
    // thus run through a whole layout and test done() once at the end.
    void Literal(std::string_view piece) {
        if (!rest_.starts_with(piece)) ok_ = false;
        if (ok_) rest_.remove_prefix(piece.size());
    }
    // Takes the text before `end` and leaves `end` itself in place, because it is the first
    // character of the next Literal(). With "abc\nPub" and a line feed as `end`, the field is
    // "abc" and "\nPub" remains.
    std::string Field(std::string_view allowed, char end) {
        const std::size_t n = rest_.find(end);
        // An empty field, a missing end character or a character outside `allowed` is a failure.
        // After an earlier failure nothing is read, and the result is an empty string.
        if (!ok_ || n == 0 || n == std::string_view::npos ||
            rest_.substr(0, n).find_first_not_of(allowed) != std::string_view::npos) {
            ok_ = false;
            return {};
        }
        std::string field(rest_.substr(0, n));
        rest_.remove_prefix(n);
        return field;
    }

private:
    std::string_view rest_;
    bool ok_ = true;
};

constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// The three addresses that follow a compressed key's P2PKH address in the output
// of generate, up to the piece that ends the output.
void ReadOtherAddresses(Reader& r, bool json, Key& key) {
    // Lower case only. Besides the data characters of Bech32 it admits the 'b' and the '1' that
    // occur in the prefixes bc1 and tb1.
    static constexpr std::string_view kBech32 = "0123456789abcdefghjklmnpqrstuvwxyz";
    const struct {
        std::string_view label;
        std::string_view allowed;
        std::string& address;
    } fields[] = {
        {"P2SH-P2WPKH", kBase58, key.p2sh_p2wpkh},
        {"P2WPKH", kBech32, key.p2wpkh},
        {"P2TR", kBech32, key.p2tr},
    };
    // Reads the fields in the order in which generate prints them. Each entry refers to a member
    // of the caller's Key, so the assignment in the loop fills that Key directly.
    for (const auto& f : fields) {
        // In JSON this piece closes the value before it and opens the next name, giving ","
        // between two quoted texts; as lines it is the line feed that ended the previous address.
        // Field() left that character unread for this purpose.
        r.Literal(json ? "\",\"" : "\n");
        r.Literal(f.label);
        r.Literal(json ? "\":\"" : ": ");
        // The closing quote or line feed after the last address also stays unread, and the
        // caller's final piece has to begin with it.
        f.address = r.Field(f.allowed, json ? '"' : '\n');
    }
}

// Reads the output of generate, labelled lines or JSON, and checks its shape.
Key ParseKey(const std::string& out, bool json) {
    static constexpr std::string_view kHex = "0123456789abcdef";
    const char separator = json ? ',' : ' ';
    // The two list fields contain the separator as well as digits, a comma in JSON and a blank in
    // the labelled lines.
    const std::string digits = std::string("0123456789") + separator;
    // The pieces before each of the five fields, and after the last.
    const std::vector<std::string_view> pieces =
        json ? std::vector<std::string_view>{"{\"Private\":\"",  "\",\"Priv\":[",
                                             "],\"Public\":\"",  "\",\"Pub\":[",
                                             "],\"Address\":\"", "\"}\n"}
             : std::vector<std::string_view>{
                   "Private: ", "\nPriv: [", "]\nPublic: ", "\nPub: [", "]\nAddress: ", "\n"};
    Reader r(out);
    Key key;
    r.Literal(pieces[0]);
    // The field ends at the first character of the piece that follows: a line feed before "Priv:
    // [" in the labelled lines, a quote in JSON. Changing a piece in the table therefore moves the
    // end of the field before it too.
    key.wif = r.Field(kBase58, pieces[1][0]);
    r.Literal(pieces[1]);
    key.priv = ByteValues(r.Field(digits, ']'), separator);
    r.Literal(pieces[2]);
    key.pub_hex = r.Field(kHex, pieces[3][0]);
    r.Literal(pieces[3]);
    key.pub = ByteValues(r.Field(digits, ']'), separator);
    r.Literal(pieces[4]);
    key.address = r.Field(kBase58, pieces[5][0]);
    // A public key of 33 bytes is a compressed one, and its output goes on with three more
    // addresses. For an uncompressed key of 65 bytes they are not read, so if the tool printed
    // them the last piece or done() would fail.
    if (key.pub.size() == 33) ReadOtherAddresses(r, json, key);
    r.Literal(pieces[5]);
    // This one test is enough for the whole layout, since a Reader that has failed stays failed.
    if (!r.done()) {
        ADD_FAILURE() << "generate printed:\n" << out;
        // An empty Key lets the caller go on, so tests that index into its strings first assert
        // that they are not empty.
        return {};
    }
    return key;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char* kDigits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) {
        // The high four bits come first: the byte 0x4f gives '4' and then 'f'.
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

// Makes a new key with the tool itself, so the key differs from run to run and tests must compare
// against the returned fields. The checks are EXPECT and not ASSERT because a fatal assertion
// needs a function that returns void.
Key Generate(const std::vector<std::string>& flags = {}) {
    std::vector<std::string> args = {"generate"};
    args.insert(args.end(), flags.begin(), flags.end());
    const Outcome o = Tool(args);
    EXPECT_EQ(o.status, kOk) << o.err;
    EXPECT_EQ(o.err, "");
    bool json = false;
    // The layout to parse follows from the flags, so a caller does not have to state it a second
    // time.
    for (const std::string& f : flags) json = json || f == "--json";
    return ParseKey(o.out, json);
}

// Signs with the key on standard input; returns the signature without its line end.
std::string Sign(const Key& key, const std::string& message) {
    // With the message given as an option, standard input is free for the key, which keeps it out
    // of the argument list.
    const Outcome o = Tool({"sign", "--message", message}, key.wif + "\n");
    EXPECT_EQ(o.status, kOk) << o.err;
    EXPECT_EQ(o.err, SignedFor(key.address));
    // A compact signature has 65 bytes, which make 88 Base64 characters; the line feed is the
    // 89th.
    EXPECT_EQ(o.out.size(), 89u) << o.out;
    return o.out.substr(0, o.out.find('\n'));
}

// A signature that verified: "true" alone on standard output, the address
// type and signature format on standard error.
void ExpectVerified(const Outcome& o, const std::string& verdict = "P2PKH, compact") {
    EXPECT_EQ(o.status, kOk) << o.err;
    EXPECT_EQ(o.out, "true\n");
    EXPECT_EQ(o.err, verdict + "\n");
}

// A failed verification: "false" on standard output, the reason as the whole of
// standard error, the exit status of its kind (1 invalid, 3 inconclusive, 4
// malformed).
void ExpectNotVerified(const Outcome& o, const std::string& reason, int status = kFailed) {
    // The expected reason is printed on a mismatch, so a failure in a loop over cases shows which
    // case it was.
    EXPECT_EQ(o.status, status) << reason;
    EXPECT_EQ(o.out, "false\n");
    EXPECT_EQ(o.err, reason + "\n");
}

// One combination of the flags of generate, used as the test parameter.
struct Setting {
    bool testnet;
    bool uncompressed;
    bool json;
};

// GoogleTest finds this overload by the argument's type and uses it to show the parameter of a
// failing test as command line flags.
void PrintTo(const Setting& s, std::ostream* os) {
    *os << (s.testnet ? "--testnet " : "") << (s.uncompressed ? "--uncompressed " : "")
        << (s.json ? "--json" : "");
}

class Cli_Settings : public ::testing::TestWithParam<Setting> {};

// Takes one key through the whole cycle: generate in the chosen form, check each field against
// that form, sign with the key from standard input and from a file, and verify both signatures
// against the printed address.
TEST_P(Cli_Settings, GenerateSignVerify_EverySetting_RoundTrips) {
    const Setting s = GetParam();
    std::vector<std::string> flags;
    if (s.testnet) flags.push_back("--testnet");
    if (s.uncompressed) flags.push_back("--uncompressed");
    if (s.json) flags.push_back("--json");
    const Key key = Generate(flags);

    // The fields have the forms the settings select.
    const char* wif_first =
        s.testnet ? (s.uncompressed ? "9" : "c") : (s.uncompressed ? "5" : "KL");
    // Guards the index in the next statement, because ParseKey returns empty strings when the
    // output did not parse.
    ASSERT_FALSE(key.wif.empty());
    // The first character of a WIF text follows from the network and the compression. The string
    // lists the permitted ones, so for a compressed main network key either K or L is found in
    // "KL".
    EXPECT_NE(std::string(wif_first).find(key.wif[0]), std::string::npos) << key.wif;
    // The WIF of a compressed key encodes one byte more, the compression flag, which makes the
    // text one character longer.
    EXPECT_EQ(key.wif.size(), s.uncompressed ? 51u : 52u);
    EXPECT_EQ(key.priv.size(), 32u);
    // An uncompressed key is a marker byte and two coordinates, 1 + 32 + 32 = 65 bytes; a
    // compressed one keeps the first coordinate alone, 1 + 32 = 33.
    EXPECT_EQ(key.pub.size(), s.uncompressed ? 65u : 33u);
    EXPECT_EQ(key.pub_hex, Hex(key.pub));
    ASSERT_FALSE(key.pub.empty());
    if (s.uncompressed) {
        EXPECT_EQ(key.pub[0], 4);
    } else {
        // The marker gives the parity of the dropped coordinate, 2 for even and 3 for odd. A
        // random key can have either, so the test has to accept both.
        EXPECT_TRUE(key.pub[0] == 2 || key.pub[0] == 3);
    }
    ASSERT_FALSE(key.address.empty());
    // P2PKH addresses begin with 1 on the main network and with m or n on the test network.
    EXPECT_NE(std::string(s.testnet ? "mn" : "1").find(key.address[0]), std::string::npos);
    // A compressed key has its SegWit and Taproot addresses too (ParseKey saw
    // none for an uncompressed one).
    if (!s.uncompressed) {
        EXPECT_EQ(key.p2sh_p2wpkh[0], s.testnet ? '2' : '3') << key.p2sh_p2wpkh;
        EXPECT_EQ(key.p2wpkh.substr(0, 4), s.testnet ? "tb1q" : "bc1q");
        // Three characters of prefix, one for the witness version, 32 for a 20-byte hash at five
        // bits a character, and six of checksum make 42.
        EXPECT_EQ(key.p2wpkh.size(), 42u);
        EXPECT_EQ(key.p2tr.substr(0, 4), s.testnet ? "tb1p" : "bc1p");
        // The same sum for a 32-byte program: 256 bits need 52 characters, and 3 + 1 + 52 + 6 =
        // 62.
        EXPECT_EQ(key.p2tr.size(), 62u);
    }

    // Key on standard input, then from a file; both signatures verify.
    const std::string message = "Settings round trip";
    const std::string from_stdin = Sign(key, message);
    Scratch scratch;
    const Outcome from_file =
        Tool({"sign", "--message", message, "--key-file", scratch.Write("key", key.wif + "\n")});
    ASSERT_EQ(from_file.status, kOk) << from_file.err;
    // Both ways of giving the key have to produce a signature that verifies; the loop does not ask
    // for the two texts to be equal.
    for (const std::string& signature :
         {from_stdin, from_file.out.substr(0, from_file.out.find('\n'))}) {
        EXPECT_EQ(signature.size(), 88u);
        ExpectVerified(Tool(
            {"verify", "--address", key.address, "--signature", signature, "--message", message}));
    }
}

// The eight combinations of the three flags. The function at the end turns each into a name such
// as MainCompressedText, and these names must stay distinct and free of punctuation for GoogleTest
// to accept them.
INSTANTIATE_TEST_SUITE_P(AllSettings, Cli_Settings,
                         ::testing::Values(Setting{false, false, false},
                                           Setting{false, true, false}, Setting{true, false, false},
                                           Setting{true, true, false}, Setting{false, false, true},
                                           Setting{false, true, true}, Setting{true, false, true},
                                           Setting{true, true, true}),
                         [](const ::testing::TestParamInfo<Setting>& info) {
                             const Setting& s = info.param;
                             return std::string(s.testnet ? "Testnet" : "Main") +
                                    (s.uncompressed ? "Uncompressed" : "Compressed") +
                                    (s.json ? "Json" : "Text");
                         });

TEST(Cli, Verify_CrLfMessageSignedWithLf_FailsWithoutDashUPassesWithIt) {
    const Key key = Generate();
    const std::string lf = "first line\nsecond line\n";
    const std::string crlf = "first line\r\nsecond line\r\n";
    // Made over the text with plain line feeds. The same lines with CR LF are different bytes, so
    // the signature fails for them until -u is given.
    const std::string signature = Sign(key, lf);
    Scratch scratch;
    const std::string file = scratch.Write("crlf", crlf);
    const std::vector<std::string> base = {"verify", "--address", key.address, "--signature",
                                           signature};

    std::vector<std::string> from_file = base;
    from_file.insert(from_file.end(), {"--message-file", file});
    // The hint about carriage returns takes the place of the usual "BAD signature for" text, while
    // the status is still that of an invalid signature.
    ExpectNotVerified(Tool(from_file), kCrError);
    ExpectNotVerified(Tool(base, crlf), kCrError);

    from_file.push_back("-u");
    ExpectVerified(Tool(from_file));
    std::vector<std::string> from_stdin = base;
    from_stdin.push_back("-u");
    ExpectVerified(Tool(from_stdin, crlf));
    // -u changes nothing in a message without carriage returns.
    from_stdin.insert(from_stdin.end(), {"--message", lf});
    ExpectVerified(Tool(from_stdin));
}

// Signs one text from six sources and checks each of the six signatures from the same six, so a
// source that trims or changes a byte breaks some pair. Files and pipes are both tried because
// standard input can be either.
TEST(Cli, Message_FromFileArgumentAndStdin_SameCheck) {
    const Key key = Generate();
    Scratch scratch;
    // Blanks, a leading dash, a tab, UTF-8 and a final line feed all count.
    const std::string message = "  -- gr\xc3\xbc\xc3\x9f\x65 \tend\n";
    // Drops the final line feed and nothing else, the byte that a line-based reader would be
    // likely to lose.
    const std::string shorter = message.substr(0, message.size() - 1);
    const std::string key_file = scratch.Write("key", key.wif + "\n");

    // How a command takes its message: the extra arguments and its standard input.
    struct Source {
        std::vector<std::string> args;
        Launch input;
    };
    // Builds the six ways to pass `text`: the option, a file, standard input as a file and as a
    // pipe, and "-" with both of these. `name` keeps the files apart, so the shorter text does not
    // overwrite the full one.
    const auto sources = [&](const std::string& text, const std::string& name) {
        return std::vector<Source>{
            {{"--message", text}, Launch{}},
            {{"--message-file", scratch.Write(name, text)}, Launch{}},
            {{}, Input(text)},
            {{}, Input(text, true)},
            {{"--message-file", "-"}, Input(text)},
            {{"--message-file", "-"}, Input(text, true)},
        };
    };

    std::vector<std::string> signatures;
    for (const Source& src : sources(message, "sign-message")) {
        // The key comes from a file here, because in four of the six sources standard input is
        // taken up by the message.
        std::vector<std::string> args = {"sign", "--key-file", key_file};
        args.insert(args.end(), src.args.begin(), src.args.end());
        const Outcome o = Tool(args, src.input);
        ASSERT_EQ(o.status, kOk) << o.err;
        signatures.push_back(o.out.substr(0, o.out.find('\n')));
    }
    for (const std::string& signature : signatures) {
        const std::vector<std::string> base = {"verify", "--address", key.address, "--signature",
                                               signature};
        for (const Source& src : sources(message, "message")) {
            std::vector<std::string> args = base;
            args.insert(args.end(), src.args.begin(), src.args.end());
            ExpectVerified(Tool(args, src.input));
        }
        // Without its final line feed the message is another message, from every source.
        for (const Source& src : sources(shorter, "shorter")) {
            std::vector<std::string> args = base;
            args.insert(args.end(), src.args.begin(), src.args.end());
            ExpectNotVerified(Tool(args, src.input), "BAD signature for " + key.address);
        }
    }
}

TEST(Cli, Message_BinaryBytesFromFileAndStdin_SameCheck) {
    const Key key = Generate();
    Scratch scratch;
    // The length is given explicitly, since the literal contains zero bytes and would otherwise
    // end at the first one. The nine bytes are 00, 01, ff, CR, LF, 00 and the letters of "end".
    const std::string message("\0\x01\xff\r\n\0end", 9);
    const std::string key_file = scratch.Write("key", key.wif);
    const Outcome signed_stdin = Tool({"sign", "--key-file", key_file}, message);
    ASSERT_EQ(signed_stdin.status, kOk) << signed_stdin.err;
    const std::string signature = signed_stdin.out.substr(0, signed_stdin.out.find('\n'));
    // Holds a carriage return and passes without -u, because the bytes verified are the bytes
    // signed. The advice about -u belongs to a check that fails.
    ExpectVerified(Tool({"verify", "--address", key.address, "--signature", signature,
                         "--message-file", scratch.Write("message", message)}));
}

TEST(Cli, Sign_KeyFileWithCrLfAndBlanks_Signs) {
    const Key key = Generate();
    Scratch scratch;
    // Blanks on both sides of the key and a CR LF line end, as an editor may leave them, must not
    // become part of the key.
    const Outcome o = Tool(
        {"sign", "--message", "m", "--key-file", scratch.Write("key", " " + key.wif + " \r\n")});
    ASSERT_EQ(o.status, kOk) << o.err;
    ExpectVerified(Tool({"verify", "--address", key.address, "--signature",
                         o.out.substr(0, o.out.find('\n')), "--message", "m"}));
}

// sign --script: a 2-of-2 witness script signed with two key files; the
// signature verifies for the script's address; one key alone is not enough.
TEST(Cli, Sign_ScriptWithTwoKeyFiles_Verifies) {
    const Key a = Generate();
    const Key b = Generate();
    // The script and its address are computed by the library linked into the test, so the address
    // that the separate tool process reports is compared with one obtained outside it.
    const velqor::Bytes script = *velqor::MultisigScript(2, {a.pub, b.pub}, true);
    static const char* kHex = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : script) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    // For P2WSH the address is derived from the script alone, so it does not matter which key file
    // is named first.
    const std::string address =
        *velqor::AddressOfScript(script, velqor::ScriptWrapping::P2WSH, velqor::Network::Main);
    Scratch scratch;
    const std::string ka = scratch.Write("a", a.wif + "\n");
    const std::string kb = scratch.Write("b", b.wif + "\n");
    // The default BIP-322 form is simple for a witness script hash; full on request.
    for (const char* format : {"bip322", "bip322-full"}) {
        // The first key comes through --key-file and the other through --key-files; together they
        // supply the two signatures that the script asks for.
        const Outcome o = Tool({"sign", "--message", "m", "--script", hex, "--key-file", ka,
                                "--key-files", kb, "--format", format});
        ASSERT_EQ(o.status, kOk) << o.err;
        const bool full = std::string(format) == "bip322-full";
        // The signature text itself names its form in the first three characters, "smp" for simple
        // and "ful" for full.
        EXPECT_EQ(o.out.substr(0, 3), full ? "ful" : "smp");
        EXPECT_EQ(o.err, "velqor sign: signed for " + address + "\n");
        const Outcome v = Tool({"verify", "--address", address, "--signature",
                                o.out.substr(0, o.out.find('\n')), "--message", "m"});
        EXPECT_EQ(v.status, kOk) << v.err;
        EXPECT_EQ(v.out, "true\n");
        EXPECT_EQ(v.err, full ? "P2WSH, BIP-322 full\n" : "P2WSH, BIP-322 simple\n");
    }
    // The same command without the second key. It must fail and say how many keys it had and how
    // many it needs, instead of printing a partial signature as a result.
    const Outcome one = Tool({"sign", "--message", "m", "--script", hex, "--key-file", ka});
    EXPECT_EQ(one.status, kFailed);
    EXPECT_EQ(one.err, "Not enough keys for the script: 1 of the 2 the script needs\n");
    EXPECT_EQ(one.out.find(a.wif), std::string::npos);
}

// One wrong command line with the message it has to produce.
struct UsageCase {
    std::vector<std::string> args;
    std::string problem;  // the first line of standard error
};

// Puts each argument in quotes, so that an empty one or one with blanks can be recognised in a
// failure report.
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << "velqor";
    for (const std::string& a : c.args) *os << " '" << a << "'";
}

class Cli_Usage : public ::testing::TestWithParam<UsageCase> {};

// Checks the whole of standard error for one wrong command line: the problem, then a second line
// that says where help is. The input holds a key and a message, so a command that wrongly accepted
// its arguments would have something to read.
TEST_P(Cli_Usage, CommandLine_Wrong_UsageOnStderrExits2) {
    const UsageCase& c = GetParam();
    // A key-like line on standard input, which a usage message must not echo.
    const std::string input = "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn\nmessage";
    const Outcome o = Tool(c.args, input);
    EXPECT_EQ(o.status, kUsage);
    EXPECT_EQ(o.out, "");
    // The problem and where help is, not the whole help.
    const std::string who = c.problem.substr(0, c.problem.find(':'));
    // `who` is the problem's text up to the first colon, so "velqor sign: unknown option '--mess'"
    // requires "try 'velqor sign --help'" and a fault outside a command points to 'velqor --help'.
    EXPECT_EQ(o.err, c.problem + "\ntry '" + who + " --help'\n");
    // Looks for the first eight characters of the key alone, so a shortened echo is caught too.
    // kWif begins with the same characters, which extends the check to cases that pass it as an
    // argument.
    EXPECT_EQ(o.err.find("KwDiBf89"), std::string::npos) << o.err;
}

const std::string kTypeChoices =
    "p2pkh, p2sh-p2wpkh, p2wpkh or p2tr (or legacy, p2wpkh-p2sh, nested-segwit, segwit, "
    "native-segwit, bech32, taproot, bech32m)";
// Kept apart because several expected messages quote the list; it has to match the tool's own
// wording exactly.
const std::string kFormatChoices =
    "compact, bip137, electrum, bip322, bip322-simple or bip322-full";
// Stands in the messages at the place where the offending argument would otherwise be quoted.
const std::string kNotShown = "(looks like a private key; not shown)";
// A published example key (it holds no funds).
const std::string kWif = "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn";

// A complete verify command, so that what a case adds is its one mistake. The address and the
// signature are not real ones, which does not matter here because usage mistakes are reported
// before they are decoded.
const std::vector<std::string> kVerifyBase = {"verify", "--address", "1A", "--signature",
                                              "S",      "--message", "m"};

// Appends to a copy of the base, so repeating an option that it already holds produces a
// duplicate.
std::vector<std::string> VerifyWith(std::vector<std::string> extra) {
    std::vector<std::string> args = kVerifyBase;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// No name function is given, so GoogleTest numbers the cases in the order listed and a case
// inserted in the middle renumbers those after it. Short options can be joined: "-ux" is read as
// -u, which verify knows, and -x, which the message then names.
INSTANTIATE_TEST_SUITE_P(
    AllMistakes, Cli_Usage,
    ::testing::Values(
        UsageCase{{}, "velqor: a command is needed"},
        UsageCase{{"frob"}, "velqor: unknown command 'frob'"},
        UsageCase{{"sign", "--message", "m", "--key-files", "a"},
                  "velqor sign: --key-files goes with --script"},
        UsageCase{{"sign", "--message", "m", "--script", "51zz"},
                  "velqor sign: --script must be the script in hexadecimal"},
        UsageCase{{"sign", "--message", "m", "--script", "51", "--format", "compact"},
                  "velqor sign: a script is signed in BIP-322 only (--format bip322, "
                  "bip322-simple or bip322-full)"},
        UsageCase{{"sign", "--message", "m", "--script", "51", "--type", "p2tr"},
                  "velqor sign: --type with --script must be p2wsh, p2sh or p2sh-p2wsh, not "
                  "'p2tr'"},
        UsageCase{{"--version", "extra"}, "velqor: unexpected argument 'extra'"},
        UsageCase{{"generate", "--key-file", "-"},
                  "velqor generate: --key-file needs a file name (without it the key is printed)"},
        UsageCase{{"--help", "sign"}, "velqor: unexpected argument 'sign'"},
        UsageCase{{"generate", "--bogus"}, "velqor generate: unknown option '--bogus'"},
        UsageCase{{"generate", "-x"}, "velqor generate: unknown option '-x'"},
        UsageCase{{"generate", "--json=1"}, "velqor generate: option '--json' takes no value"},
        UsageCase{{"generate", "extra"}, "velqor generate: unexpected argument 'extra'"},
        UsageCase{{"generate", "--testnet", "--testnet"},
                  "velqor generate: option '--testnet' given twice"},
        UsageCase{{"generate", "-u"}, "velqor generate: unknown option '-u'"},
        UsageCase{{"sign"},
                  "velqor sign: the message is read from standard input, so the key needs "
                  "--key-file FILE"},
        UsageCase{{"sign", "--message-file", "-"},
                  "velqor sign: the message is read from standard input, so the key needs "
                  "--key-file FILE"},
        UsageCase{{"sign", "--key-file", "-"},
                  "velqor sign: the key and the message cannot both come from standard input"},
        UsageCase{{"sign", "--message-file", "-", "--key-file", "-"},
                  "velqor sign: the key and the message cannot both come from standard input"},
        UsageCase{{"sign", "--message"}, "velqor sign: option '--message' needs a value"},
        UsageCase{{"sign", "--message-file"}, "velqor sign: option '--message-file' needs a value"},
        UsageCase{{"sign", "--message", "m", "--key-file"},
                  "velqor sign: option '--key-file' needs a value"},
        UsageCase{{"sign", "--message", "m", "extra"}, "velqor sign: unexpected argument 'extra'"},
        UsageCase{{"sign", "--message", "m", "--message-file", "f"},
                  "velqor sign: give either --message or --message-file, not both"},
        UsageCase{{"sign", "--message", "m", "--message", "n"},
                  "velqor sign: option '--message' given twice"},
        // Long options only as written: no abbreviation is taken for another option.
        UsageCase{{"sign", "--mess", "m"}, "velqor sign: unknown option '--mess'"},
        UsageCase{{"sign", "--message", "m", "--key", "k"}, "velqor sign: unknown option '--key'"},
        UsageCase{{"sign", "--message", "m", "--type", "p2wsh"},
                  "velqor sign: --type must be " + kTypeChoices + ", not 'p2wsh'"},
        UsageCase{{"sign", "--message", "m", "--type", ""},
                  "velqor sign: --type must be " + kTypeChoices + ", not ''"},
        UsageCase{{"sign", "--message", "m", "--format", "bip323"},
                  "velqor sign: --format must be " + kFormatChoices + ", not 'bip323'"},
        UsageCase{{"sign", "--message", "m", "--format", ""},
                  "velqor sign: --format must be " + kFormatChoices + ", not ''"},
        UsageCase{{"sign", "--message", "m", "--type", "p2tr", "--address", "bc1p"},
                  "velqor sign: give either --type or --address, not both"},
        UsageCase{{"address", "--type", "p2sh"},
                  "velqor address: --type must be " + kTypeChoices + ", not 'p2sh'"},
        UsageCase{{"address", "extra"}, "velqor address: unexpected argument 'extra'"},
        // An argument or value that is a private key is never shown.
        UsageCase{{"sign", kWif}, "velqor sign: unexpected argument " + kNotShown},
        // The unknown option is named, its value not.
        UsageCase{{"sign", "--message", "m", "--key=" + kWif},
                  "velqor sign: unknown option '--key'"},
        UsageCase{{"sign", "--message", "m", "--type", kWif},
                  "velqor sign: --type must be " + kTypeChoices + ", not " + kNotShown},
        UsageCase{{"sign", "--message", "m", "--format", "p2wpkh:" + kWif},
                  "velqor sign: --format must be " + kFormatChoices + ", not " + kNotShown},
        UsageCase{{"verify", "--batch", "-", "--threads", kWif},
                  "velqor verify: --threads needs a number from 0 (every core) to 1024, not " +
                      kNotShown},
        UsageCase{{"generate", "Private: " + kWif},
                  "velqor generate: unexpected argument " + kNotShown},
        UsageCase{{"--version", kWif}, "velqor: unexpected argument " + kNotShown},
        UsageCase{{kWif}, "velqor: unknown command " + kNotShown},
        UsageCase{{"verify", "--signature", "S", "--message", "m"},
                  "velqor verify: --address ADDRESS is required"},
        UsageCase{{"verify", "--address", "1A", "--message", "m"},
                  "velqor verify: --signature SIG is required"},
        UsageCase{{"verify", "--address"}, "velqor verify: option '--address' needs a value"},
        UsageCase{VerifyWith({"--signature"}), "velqor verify: option '--signature' needs a value"},
        UsageCase{VerifyWith({"-x"}), "velqor verify: unknown option '-x'"},
        UsageCase{VerifyWith({"-ux"}), "velqor verify: unknown option '-x'"},
        UsageCase{VerifyWith({"extra"}), "velqor verify: unexpected argument 'extra'"},
        UsageCase{VerifyWith({"--address", "1B"}), "velqor verify: option '--address' given twice"},
        UsageCase{VerifyWith({"--message-file", "f"}),
                  "velqor verify: give either --message or --message-file, not both"},
        UsageCase{VerifyWith({"--help=1"}), "velqor verify: option '--help' takes no value"}));

TEST(Cli, Help_ToolAndEachCommand_UsageOnStdoutExits0) {
    const struct {
        std::vector<std::string> args;
        std::string synopsis;
    } cases[] = {
        {{"--help"}, "Usage: velqor COMMAND [OPTIONS]\n"},
        {{"-h"}, "Usage: velqor COMMAND [OPTIONS]\n"},
        {{"generate", "--help"},
         "Usage: velqor generate [--testnet] [--uncompressed] [--json] [--key-file FILE]\n"},
        {{"sign", "-h"},
         "Usage: velqor sign [--message TEXT | --message-file FILE] [--key-file FILE]\n"},
        // --help wins over everything else on the line that is well formed.
        {{"verify", "--help", "--message", "m"},
         "Usage: velqor verify --address ADDRESS --signature SIG [--message TEXT | --message-file "
         "FILE]\n"},
        {{"address", "--help"}, "Usage: velqor address [--key-file FILE] [--type TYPE] [--json]\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = Tool(c.args);
        EXPECT_EQ(o.status, kOk) << c.args[0];
        EXPECT_EQ(o.err, "");
        // Compares the beginning of the help only, so the text below the synopsis can change
        // without touching this test.
        EXPECT_EQ(o.out.substr(0, c.synopsis.size()), c.synopsis);
    }
}

TEST(Cli, Verify_BadAddress_FalseAndOnlyTheLibraryErrorExits4) {
    const Key key = Generate();
    // A good signature for another address, which leaves the address as the one fault in the
    // command.
    const std::string signature = Sign(key, "m");
    // In Base58 the digit 1 stands for a zero byte, so "1" decodes to the single byte that the
    // message shows as 00. The characters of "0OIl" are the four that the alphabet leaves out.
    const struct {
        std::string address;
        std::string error;
    } cases[] = {
        {"1", "Address too short 00"},
        {"", "Cannot decode b58 string ''"},
        {"0OIl", "Cannot decode b58 string '0OIl'"},
    };
    // No option summary before the error: a bad address is not a usage mistake.
    for (const auto& c : cases)
        ExpectNotVerified(
            Tool({"verify", "--address", c.address, "--signature", signature, "--message", "m"}),
            c.error, kUnreadable);
}

TEST(Cli, Verify_ControlCharactersInAddress_EscapedInTheError) {
    const Key key = Generate();
    const std::string signature = Sign(key, "m");
    // The expected texts contain a real backslash followed by x1b and so on, not the control byte.
    // The bytes c2 9b are valid UTF-8 but encode a control character, so they are escaped, unlike
    // the letters at the end of the table. One literal is split in two so that the digits 31 do
    // not join the \x9b before them.
    const struct {
        std::string address;
        std::string error;
    } cases[] = {
        {"1\x1b[2J\x1b]0;owned\x07", "Cannot decode b58 string '1\\x1b[2J\\x1b]0;owned\\x07'"},
        {"1\nBAD signature", "Cannot decode b58 string '1\\x0aBAD signature'"},
        {"1\r\x7f\xc2\x9b"
         "31m\xff",
         "Cannot decode b58 string '1\\x0d\\x7f\\xc2\\x9b31m\\xff'"},
        // A backslash is escaped too, so that the text reads back unambiguously.
        {"1\\x1b", "Cannot decode b58 string '1\\\\x1b'"},
        // A witness address's fault is named without the text.
        {"bc1\x1b[31m", "Bech32 checksum too short"},
        // Printable UTF-8 stays as it is.
        {"1gr\xc3\xbc\xc3\x9f", "Cannot decode b58 string '1gr\xc3\xbc\xc3\x9f'"},
    };
    for (const auto& c : cases)
        ExpectNotVerified(
            Tool({"verify", "--address", c.address, "--signature", signature, "--message", "m"}),
            c.error, kUnreadable);
}

TEST(Cli, ControlCharactersInArgumentsAndFileNames_EscapedInToolErrors) {
    const Outcome command = Tool({"frob\x1b[2J"});
    EXPECT_EQ(command.status, kUsage);
    // Takes the first line only, since a usage mistake adds a second line about --help.
    EXPECT_EQ(command.err.substr(0, command.err.find('\n')),
              "velqor: unknown command 'frob\\x1b[2J'");
    const Outcome argument = Tool({"generate", "\x1b[31m"});
    EXPECT_EQ(argument.status, kUsage);
    EXPECT_EQ(argument.err.substr(0, argument.err.find('\n')),
              "velqor generate: unexpected argument '\\x1b[31m'");
    // The address and the signature are bad as well, yet the answer names the file: the message
    // has to be read before the other two are judged.
    const Outcome file = Tool({"verify", "--address", "1", "--signature", "S", "--message-file",
                               "/nonexistent/\x1b[31m"});
    EXPECT_EQ(file.status, kUnreadable);
    EXPECT_EQ(file.err,
              "velqor verify: cannot read /nonexistent/\\x1b[31m: No such file or directory\n");
}

TEST(Cli, Verify_BadSignature_FalseAndLibraryErrorExits1) {
    const Key key = Generate();
    // A signature of the right length whose header byte is 35, the rest zero. It decodes as Base64
    // but is refused because of its header, so it counts as malformed.
    std::vector<std::uint8_t> header35(65, 0);
    header35[0] = 35;
    // Header 31 is accepted, so this one gets past the reading stage and fails in the check itself
    // because r and s are zero. It therefore gives status 1 where the previous one gives 4.
    std::vector<std::uint8_t> zero_rs(65, 0);
    zero_rs[0] = 31;
    // Ordered by how far a signature gets: not Base64 at all, Base64 of four bytes where 65 are
    // needed, a header that is refused, values that cannot verify, and a sound signature of
    // another message.
    const struct {
        std::string signature;
        std::string error;
        int status;  // 4 for a signature that does not read, 1 for one that does not verify
    } cases[] = {
        {"****", "illegal base64 data at input byte 0", kUnreadable},
        {"AAAAAA==", "The decoded signature is not 65 bytes long", kUnreadable},
        {Base64(header35), "nv out of range", kUnreadable},
        {Base64(zero_rs), "BAD, BAD, BAD signature", kFailed},
        {Sign(key, "another message"), "BAD signature for " + key.address, kFailed},
    };
    for (const auto& c : cases)
        ExpectNotVerified(Tool({"verify", "--address", key.address, "--signature", c.signature,
                                "--message", "m"}),
                          c.error, c.status);
}

TEST(Cli, Sign_BadKey_LibraryErrorWithoutTheKeyExits4) {
    const Key key = Generate();
    // Another last digit leaves the length and breaks the checksum.
    std::string altered = key.wif;
    // Picks 'y' when the last character already is 'z', so the altered key differs from the real
    // one in every run.
    altered.back() = altered.back() == 'z' ? 'y' : 'z';
    const std::string hint =
        "velqor sign: the key must be a WIF text, the 'Private:' line of 'velqor generate' or "
        "TYPE:WIF\n";
    // The last case has a good key behind an unknown type, and its message names the type but not
    // the key.
    const struct {
        std::string key;
        std::string err;  // all of standard error
    } cases[] = {
        // A key that does not read gets the library's text and what the tool reads.
        {"", "velqor sign: no key given\n"},
        {" \t", "velqor sign: no key given\n"},
        {"Private: ", "velqor sign: no key given\n"},
        {"not-a-key", "Decodeb58 failed\n" + hint},
        {"11111", "Decoded data too short\n" + hint},
        {altered, "Checksum error\n" + hint},
        {"segwit-v9:" + key.wif,
         "velqor sign: the key's type 'segwit-v9' is not p2pkh, p2sh-p2wpkh, p2wpkh or p2tr (or "
         "legacy, p2wpkh-p2sh, nested-segwit, segwit, native-segwit, bech32, taproot, bech32m)\n"},
    };
    Scratch scratch;
    for (const auto& c : cases) {
        // Each text is tried on standard input with a line end and from a file without one; both
        // have to give the same status and message.
        const Outcome piped = Tool({"sign", "--message", "m"}, c.key + "\n");
        const Outcome filed =
            Tool({"sign", "--message", "m", "--key-file", scratch.Write("key", c.key)});
        for (const Outcome& o : {piped, filed}) {
            EXPECT_EQ(o.status, kUnreadable);
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(o.err, c.err);
        }
    }
}

TEST(Cli, Sign_UnreadableFile_NamesItExits4) {
    const Key key = Generate();
    Scratch scratch;
    const std::string missing = scratch.Missing();
    // A good key is supplied, so the missing message file is the one thing that can go wrong.
    const Outcome message = Tool({"sign", "--message-file", missing}, key.wif + "\n");
    EXPECT_EQ(message.status, kUnreadable);
    EXPECT_EQ(message.out, "");
    EXPECT_EQ(message.err, "velqor sign: cannot read " + missing + ": No such file or directory\n");
    const Outcome key_file = Tool({"sign", "--message", "m", "--key-file", missing});
    EXPECT_EQ(key_file.status, kUnreadable);
    EXPECT_EQ(key_file.err,
              "velqor sign: cannot read " + missing + ": No such file or directory\n");
}

TEST(Cli, PrivateKey_NeverInOutputOfSignOrVerify) {
    // Covers both the compressed and the uncompressed form of a key, on both networks.
    for (const std::vector<std::string>& flags :
         {std::vector<std::string>{}, std::vector<std::string>{"--testnet", "--uncompressed"}}) {
        const Key key = Generate(flags);
        // The private key could leak as hexadecimal as well as in WIF form, so both texts are
        // searched for.
        const std::string hex = Hex(key.priv);
        Scratch scratch;
        const std::string key_file = scratch.Write("key", key.wif + "\n");
        const std::string signature = Sign(key, "m");
        // A mix of runs that succeed, runs that fail on a file, an option, the message or the
        // address, and one where the key is given on standard input without being wanted there.
        // Their statuses are checked by other tests; here it is just their output that counts.
        const Outcome runs[] = {
            Tool({"sign", "--message", "m"}, key.wif + "\n"),
            Tool({"sign", "--key-file", key_file}, "from standard input"),
            Tool({"sign", "--message-file", scratch.Missing()}, key.wif + "\n"),
            Tool({"sign", "--message", "m", "--bogus"}, key.wif + "\n"),
            Tool({"sign"}, key.wif + "\nm"),
            Tool({"verify", "--address", key.address, "--signature", signature}, "m"),
            Tool({"verify", "--address", key.address, "--signature", signature}, "other"),
            Tool({"verify", "--address", "1", "--signature", signature}, "m"),
        };
        for (const Outcome& o : runs) {
            for (const std::string& secret : {key.wif, hex}) {
                EXPECT_EQ(o.out.find(secret), std::string::npos) << o.out;
                EXPECT_EQ(o.err.find(secret), std::string::npos) << o.err;
            }
        }
    }
}

TEST(Cli, Version_LongAndShort_PrintsTheVersion) {
    for (const char* flag : {"--version", "-V"}) {
        const Outcome o = Tool({flag});
        EXPECT_EQ(o.status, kOk);
        // Compared with the version macro that the test was compiled with, so a new version needs
        // no change here.
        EXPECT_EQ(o.out, std::string("velqor ") + VELQOR_VERSION + "\n");
        EXPECT_EQ(o.err, "");
    }
}

TEST(Cli, Generate_KeyFile_WritesTheKeyOwnerOnlyAndPrintsNoSecret) {
    for (const bool json : {false, true}) {
        Scratch scratch;
        // Only reserves the name: generate refuses a file that exists, so it must not be created
        // here. Reserving it still lets Scratch remove the file that the tool writes.
        const std::string path = scratch.Path("key.wif");
        std::vector<std::string> args = {"generate", "--key-file", path};
        if (json) args.push_back("--json");
        const Outcome o = Tool(args);
        ASSERT_EQ(o.status, kOk) << o.err;
        EXPECT_EQ(o.err, "");

        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask leaves the permission bits alone. 0600 means that the owner can read and write
        // and nobody else has access.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        const std::string content = Slurp(path);
        // The default key is compressed, so the file holds 52 characters of WIF and a line feed.
        ASSERT_EQ(content.size(), 53u) << content;
        EXPECT_EQ(content.back(), '\n');
        const std::string wif = content.substr(0, 52);
        EXPECT_EQ(o.out.find(wif), std::string::npos) << o.out;

        // Only the public fields are printed, and the file's key signs for the address.
        std::string address;
        // Reads the same layouts as ParseKey without the two private fields. Because the pieces
        // must follow each other directly, a private field printed between them would fail the
        // test.
        if (json) {
            Reader r(o.out);
            r.Literal("{\"Public\":\"");
            r.Field("0123456789abcdef", '"');
            r.Literal("\",\"Pub\":[");
            r.Field("0123456789,", ']');
            r.Literal("],\"Address\":\"");
            address = r.Field(kBase58, '"');
            // Filled to move the Reader past the three addresses; its values are not used.
            Key others;
            ReadOtherAddresses(r, true, others);
            r.Literal("\"}\n");
            EXPECT_TRUE(r.done()) << o.out;
        } else {
            Reader r(o.out);
            r.Literal("Public: ");
            r.Field("0123456789abcdef", '\n');
            r.Literal("\nPub: [");
            r.Field("0123456789 ", ']');
            r.Literal("]\nAddress: ");
            address = r.Field(kBase58, '\n');
            Key others;
            ReadOtherAddresses(r, false, others);
            r.Literal("\n");
            EXPECT_TRUE(r.done()) << o.out;
        }
        // Signs with the key in the file and verifies against the printed address, which shows
        // that the two belong together.
        const Outcome signed_ = Tool({"sign", "--message", "m", "--key-file", path});
        ASSERT_EQ(signed_.status, kOk) << signed_.err;
        ExpectVerified(Tool({"verify", "--address", address, "--signature",
                             signed_.out.substr(0, signed_.out.find('\n')), "--message", "m"}));
    }
}

TEST(Cli, Generate_KeyFileExistsOrCannotBeMade_FailsAndLeavesIt) {
    Scratch scratch;
    const std::string existing = scratch.Write("existing", "keep me\n");
    const std::string link = scratch.Path("link");
    // A link to a name that is registered for removal but not created, so the link exists while
    // its target does not.
    ASSERT_EQ(::symlink(scratch.Path("target").c_str(), link.c_str()), 0);
    // In the third case the directory of the path is missing, so the failure is one of creating
    // the file and not of replacing it.
    const struct {
        std::string path;
        std::string err;
    } cases[] = {
        {existing,
         "velqor generate: " + existing + " already exists; a key file is never replaced\n"},
        // A dangling link is not followed to create its target.
        {link, "velqor generate: " + link + " already exists; a key file is never replaced\n"},
        {scratch.Missing() + "/key", "velqor generate: cannot create " + scratch.Missing() +
                                         "/key: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = Tool({"generate", "--key-file", c.path});
        EXPECT_EQ(o.status, kFailed);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
    }
    // The refusal must come before the file is opened for writing, otherwise its old content would
    // be gone.
    EXPECT_EQ(Slurp(existing), "keep me\n");
    // Had the tool followed the link, the target would exist now.
    EXPECT_NE(::access(scratch.Path("target").c_str(), F_OK), 0);
}

TEST(Cli, Sign_KeyFromPipeOrDashKeyFile_SignsWithoutPrompt) {
    const Key key = Generate();
    // Without a key file the key is read from standard input, which `dash` asks for explicitly;
    // the two lines have to behave alike.
    const std::vector<std::string> plain = {"sign", "--message", "m"};
    const std::vector<std::string> dash = {"sign", "--message", "m", "--key-file", "-"};
    for (const auto& args : {plain, dash}) {
        for (const bool pipe : {false, true}) {
            // What follows the key's line is not the key.
            const Outcome o = Tool(args, Input(key.wif + "\nnot the key\n", pipe));
            ASSERT_EQ(o.status, kOk) << o.err;
            // An exact match of standard error, so a prompt would be noticed here.
            EXPECT_EQ(o.err, SignedFor(key.address));
            ExpectVerified(Tool({"verify", "--address", key.address, "--signature",
                                 o.out.substr(0, o.out.find('\n')), "--message", "m"}));
        }
    }
}

// The tool on a pseudo-terminal as its standard input, output and error.
class Terminal {
public:
    Terminal() {
        // The master is the test's side, where it types and reads the screen; the slave is the
        // side that the tool sees as its terminal.
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            ADD_FAILURE() << "openpty failed";
    }
    ~Terminal() {
        ::close(master_);
        ::close(slave_);
    }
    // A copy would close the same two descriptors a second time.
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Starts the tool and returns at once with its process id, unlike Tool(), because the test has
    // to type or send signals while the program runs. The caller collects the process with Wait().
    pid_t Start(const std::vector<std::string>& args) {
        std::vector<std::string> copies = args;
        std::string program = VELQOR_CLI_PATH;
        std::vector<char*> argv = {program.data()};
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(master_);
            ::setsid();
            // Makes the slave the controlling terminal of the child. Only the leader of a session
            // that has no such terminal may do this, which is why setsid comes first.
            if (::ioctl(slave_, TIOCSCTTY, 0) != 0) ::_exit(126);
            for (int i = 0; i < 3; ++i)
                if (::dup2(slave_, i) < 0) ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    // Reads what the terminal shows until it holds `text` or ten seconds pass.
    bool WaitFor(std::string_view text) {
        // The search covers everything kept so far, so a text that arrives in two reads is still
        // found and one that was already shown needs no further read.
        for (int waited = 0; shown_.find(text) == std::string::npos; waited += 100) {
            if (waited >= 10000 || !ReadSome(100)) return false;
        }
        return true;
    }
    // Reads what is left to show after the program ended.
    void Drain() {
        // Meant to be called after Wait(): the program can write no more by then, but its last
        // output may still be in the terminal unread.
        while (ReadSome(100)) {
        }
    }
    void Type(std::string_view text) {
        // Written to the master, the text passes through the terminal's line handling like typed
        // keys, so it is echoed if echo is on and Ctrl-D has its usual effect.
        EXPECT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // The settings belong to the terminal and not to a process, so the test can read from its own
    // descriptor what the tool has changed, even after the tool has ended.
    bool Echoes() const {
        termios settings{};
        EXPECT_EQ(::tcgetattr(slave_, &settings), 0);
        return (settings.c_lflag & ECHO) != 0;
    }
    const std::string& shown() const { return shown_; }

private:
    // False when nothing came within `ms` milliseconds.
    bool ReadSome(int ms) {
        pollfd p{master_, POLLIN, 0};
        // poll returns 0 when the time is up and a negative value on an error. The second
        // condition turns away a wake-up that brings no data.
        if (::poll(&p, 1, ms) <= 0 || (p.revents & POLLIN) == 0) return false;
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return false;
        shown_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1;
    // Stays open in the test process while the tool runs and after it ends, so Echoes() can still
    // ask for the settings and the terminal is not hung up before Drain() has read the rest.
    int slave_ = -1;
    std::string shown_;
};

// Uses the same coding as Outcome::status, so an end by SIGINT, number 2, gives 130.
int Wait(pid_t pid) {
    int wstatus = 0;
    if (::waitpid(pid, &wstatus, 0) != pid) return -1;
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// The complete prompt with its final blank, because its length is used as an offset into what the
// terminal shows.
const std::string kPrompt = "velqor sign: private key (WIF, not shown): ";

TEST(Cli, Sign_KeyTypedOnTerminal_PromptsAndDoesNotEcho) {
    const Key key = Generate();
    Terminal terminal;
    // Establishes that echo is on to begin with; without this, the later checks would prove
    // nothing about the tool.
    ASSERT_TRUE(terminal.Echoes());
    const pid_t pid = terminal.Start({"sign", "--message", "m"});
    ASSERT_TRUE(terminal.WaitFor(kPrompt)) << terminal.shown();
    // The prompt is already visible, so echo has to be off by the time it is printed. Otherwise a
    // quick typist's first characters would be shown.
    EXPECT_FALSE(terminal.Echoes());
    terminal.Type(key.wif + "\n");
    EXPECT_EQ(Wait(pid), kOk);
    terminal.Drain();
    EXPECT_TRUE(terminal.Echoes());

    // The prompt, the line end the user's Enter did not show, the signature.
    const std::string& shown = terminal.shown();
    EXPECT_EQ(shown.find(key.wif), std::string::npos) << shown;
    // The terminal turns a line feed into CR LF, which is why two characters follow the prompt.
    // They come from the tool, as the Enter that was typed is not echoed either.
    ASSERT_EQ(shown.substr(0, kPrompt.size() + 2), kPrompt + "\r\n") << shown;
    const std::string signature = shown.substr(kPrompt.size() + 2, 88);
    // Compares everything after the 88 characters of the signature, so nothing else may appear on
    // the screen.
    EXPECT_EQ(shown.substr(kPrompt.size() + 2 + 88),
              "\r\nvelqor sign: signed for " + key.address + "\r\n")
        << shown;
    ExpectVerified(
        Tool({"verify", "--address", key.address, "--signature", signature, "--message", "m"}));
}

TEST(Cli, Sign_InterruptedWhileTheKeyIsTyped_TurnsEchoBackOn) {
    // The three signals that a user or a closing terminal is likely to send; a fresh terminal for
    // each keeps the echo setting of one round out of the next.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        Terminal terminal;
        const pid_t pid = terminal.Start({"sign", "--message", "m"});
        ASSERT_TRUE(terminal.WaitFor(kPrompt)) << terminal.shown();
        EXPECT_FALSE(terminal.Echoes());
        ::kill(pid, signal);
        // Satisfied both by a process that the signal ended and by one that exits with this number
        // itself, since Wait() maps both to the same value.
        EXPECT_EQ(Wait(pid), 128 + signal);
        EXPECT_TRUE(terminal.Echoes()) << signal;
    }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with this macro, Clang through __has_feature. The second test is
// nested because a compiler without __has_feature could not parse it in the same condition.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(Cli, Message_LargerThanMemory_OutOfMemoryExits1) {
    // The sanitizer's shadow memory needs more address space than any limit here.
    if (kAddressSanitizer) GTEST_SKIP() << "address space limits do not work under ASan";
    const Key key = Generate();
    Scratch scratch;
    const std::string key_file = scratch.Write("key", key.wif + "\n");
    // One gibibyte, four times the limit below, in a file that occupies no disk space.
    const std::string huge = scratch.Sparse("huge", off_t{1} << 30);
    // 256 * 2^20 bytes, 256 MiB. It must leave room for the program and its libraries and still be
    // well below the size of the file.
    constexpr rlim_t kLimit = rlim_t{256} << 20;
    // The signature is made here by an ordinary run, before a limit is applied to any of the runs
    // under test.
    const std::vector<std::string> verify = {"verify", "--address", key.address, "--signature",
                                             Sign(key, "m")};
    std::vector<std::string> verify_file = verify;
    verify_file.insert(verify_file.end(), {"--message-file", huge});
    const struct {
        std::vector<std::string> args;
        // When empty, the tool gets an empty standard input and finds the large message through
        // its arguments.
        std::string stdin_path;
        std::string err;
    } cases[] = {
        // A stream without end: read until memory runs out.
        {verify, "/dev/zero", "velqor verify: out of memory\n"},
        // A file larger than the limit: it cannot be mapped.
        {verify_file, "", "velqor verify: out of memory\n"},
        {{"sign", "--key-file", key_file}, huge, "velqor sign: out of memory\n"},
        {{"sign", "--key-file", key_file, "--message-file", huge},
         "",
         "velqor sign: out of memory\n"},
    };
    for (const auto& c : cases) {
        Launch setup;
        setup.stdin_path = c.stdin_path;
        setup.address_space = kLimit;
        const Outcome o = Tool(c.args, setup);
        EXPECT_EQ(o.status, kFailed) << c.args[0] << ' ' << c.stdin_path;
        // Not even "false" is printed: running out of memory says nothing about the signature,
        // although the status is 1 as for an invalid one.
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
    }
}

TEST(Cli, Message_FileOfMostOfTheMemory_SignedAndVerifiedWithoutACopy) {
    if (kAddressSanitizer) GTEST_SKIP() << "address space limits do not work under ASan";
    const Key key = Generate();
    Scratch scratch;
    const std::string key_file = scratch.Write("key", key.wif + "\n");
    // Mapped once it fits; a second copy of it would not.
    const std::string big = scratch.Sparse("big", off_t{160} << 20);
    Launch setup;
    // With 160 MiB taken by the message, 96 MiB of the 256 are left for everything else, so
    // holding the content twice, 320 MiB, would fail.
    setup.address_space = rlim_t{256} << 20;
    const Outcome signed_ = Tool({"sign", "--key-file", key_file, "--message-file", big}, setup);
    ASSERT_EQ(signed_.status, kOk) << signed_.err;
    std::string signature = signed_.out;
    while (!signature.empty() && signature.back() == '\n') signature.pop_back();
    const Outcome checked =
        Tool({"verify", "--address", key.address, "--signature", signature, "--message-file", big},
             setup);
    // The status and the verdict show that verify too worked on the whole file within the limit.
    ExpectVerified(checked);
}

// Every (type, format) that sign makes, with the second line of verify for it.
const struct {
    // Passed both to sign and to Key::Of, so it has to be one of the names that Of() compares
    // with.
    std::string type;
    std::string format;
    // The whole of standard error of a successful verify, without its line end.
    std::string verdict;
} kSignings[] = {
    {"p2pkh", "compact", "P2PKH, compact"},
    // A key-hash address's BIP-322 form is the legacy spend in full.
    {"p2pkh", "bip322-full", "P2PKH, BIP-322 full"},
    {"p2sh-p2wpkh", "compact", "P2SH-P2WPKH, compact"},
    {"p2sh-p2wpkh", "bip322-full", "P2SH-P2WPKH, BIP-322 full"},
    {"p2wpkh", "compact", "P2WPKH, compact"},
    {"p2wpkh", "bip322-simple", "P2WPKH, BIP-322 simple"},
    {"p2wpkh", "bip322-full", "P2WPKH, BIP-322 full"},
    {"p2tr", "bip322-simple", "P2TR, BIP-322 simple"},
    {"p2tr", "bip322-full", "P2TR, BIP-322 full"},
};

// The counterpart of Sign() for a chosen type and format. It does not check the length, because a
// BIP-322 signature is not the fixed 88 characters of a compact one.
std::string SignAs(const Key& key, const std::string& message, const std::string& type,
                   const std::string& format) {
    const Outcome o =
        Tool({"sign", "--message", message, "--type", type, "--format", format}, key.wif + "\n");
    EXPECT_EQ(o.status, kOk) << type << ' ' << format << ": " << o.err;
    // Confirms that the tool signed for the address of the requested type and not for the key's
    // P2PKH address.
    EXPECT_EQ(o.err, SignedFor(key.Of(type)));
    return o.out.substr(0, o.out.find('\n'));
}

// Nine pairs of type and format on two networks make 18 signatures, each checked once with its own
// message and once with a changed one.
TEST(Cli, SignVerify_EveryTypeAndFormatOnBothNetworks_VerifiesAndNamesThem) {
    const std::string message = "Proof of ownership";
    for (const bool testnet : {false, true}) {
        const Key key =
            Generate(testnet ? std::vector<std::string>{"--testnet"} : std::vector<std::string>{});
        for (const auto& s : kSignings) {
            const std::string signature = SignAs(key, message, s.type, s.format);
            const std::vector<std::string> verify = {"verify", "--address", key.Of(s.type),
                                                     "--signature", signature};
            std::vector<std::string> same = verify;
            same.insert(same.end(), {"--message", message});
            ExpectVerified(Tool(same), s.verdict);
            std::vector<std::string> other = verify;
            other.insert(other.end(), {"--message", message + "."});
            const Outcome changed = Tool(other);
            // The text of the reason depends on the address type, so this asks only for the status
            // and for some reason.
            EXPECT_EQ(changed.status, kFailed) << s.type << ' ' << s.format;
            EXPECT_EQ(changed.out, "false\n");
            EXPECT_NE(changed.err, "");
        }
    }
}

TEST(Cli, Verify_CompactSignatureOnEachAddressOfItsKey_AnswersForTheAddressType) {
    const Key key = Generate();
    // The compressed-key header that wallets without a script type put on SegWit addresses.
    const std::string classic = Sign(key, "m");
    const std::vector<std::string> base = {"verify", "--message", "m", "--signature", classic};
    // One signature verifies for three addresses because it proves control of the key, and these
    // three are derived from the same public key. The type named in the answer is that of the
    // address given.
    const struct {
        std::string address;
        std::string verdict;
    } verified[] = {
        {key.address, "P2PKH, compact"},
        {key.p2sh_p2wpkh, "P2SH-P2WPKH, compact"},
        {key.p2wpkh, "P2WPKH, compact"},
    };
    for (const auto& v : verified) {
        std::vector<std::string> args = base;
        args.insert(args.end(), {"--address", v.address});
        ExpectVerified(Tool(args), v.verdict);
    }
    std::vector<std::string> taproot = base;
    taproot.insert(taproot.end(), {"--address", key.p2tr});
    // The answer is inconclusive and not invalid: Taproot has no compact form, so nothing can be
    // said about whether the signature is right.
    ExpectNotVerified(Tool(taproot),
                      "Unsupported signature format: a Taproot address has no compact signature",
                      kInconclusive);
}

TEST(Cli, Verify_Failures_TheReasonOfTheCheckThatReadsTheAddress) {
    const Key key = Generate();
    const Key other = Generate();
    std::string damaged = key.p2tr;
    // Swaps the last character for another one that Bech32 permits, so the text stays well formed
    // and the checksum alone is wrong.
    damaged.back() = damaged.back() == 'q' ? 'p' : 'q';
    // Each case fails at a different point: another key, a header meant for another address type,
    // a format that the address does not take, an address that no single key can sign for, and an
    // address that does not decode. The status follows from that point, so one bad verify can give
    // 1, 3 or 4.
    const struct {
        std::string address;
        std::string signature;
        std::string error;
        int status;
    } cases[] = {
        // Read by the new check alone: its texts.
        {key.p2wpkh, Sign(other, "m"), "Signature does not match the address", kFailed},
        {key.p2sh_p2wpkh, SignAs(other, "m", "p2sh-p2wpkh", "compact"),
         "Signature does not match the address", kFailed},
        {key.p2wpkh, SignAs(key, "m", "p2sh-p2wpkh", "compact"),
         "Signature header does not match the address type", kFailed},
        {key.p2tr, SignAs(other, "m", "p2tr", "bip322-simple"), "Invalid signature", kFailed},
        // A key-hash address refuses a simple signature as such.
        {key.address, SignAs(key, "m", "p2wpkh", "bip322-simple"),
         "Invalid signature: the simple format is for native SegWit addresses (P2WPKH, P2WSH, "
         "P2TR); this address is signed in full",
         kFailed},
        // Addresses of scripts and witness versions that no single key signs for.
        {"bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3", Sign(key, "m"),
         "Unsupported signature format: a P2WSH address has no compact signature", kInconclusive},
        {"bc1zw508d6qejxtdg4y5r3zarvaryvaxxpcs", Sign(key, "m"),
         "Unsupported witness program: version 2, 16 bytes", kInconclusive},
        // A witness address that does not decode: the fault named.
        {damaged, SignAs(key, "m", "p2tr", "bip322-simple"), "Invalid bech32 checksum",
         kUnreadable},
    };
    for (const auto& c : cases)
        ExpectNotVerified(
            Tool({"verify", "--address", c.address, "--signature", c.signature, "--message", "m"}),
            c.error, c.status);
}

TEST(Cli, Sign_TypeAndFormatTheKeyCannotSign_LibraryErrorExits1) {
    const Key compressed = Generate();
    const Key uncompressed = Generate({"--uncompressed"});
    const std::string kNeedCompressed = "SegWit and Taproot addresses need a compressed key";
    const struct {
        // A reference, so both keys are declared before the table and outlive it.
        const Key& key;
        std::string type;
        std::string format;
        std::string error;
    } cases[] = {
        {compressed, "p2tr", "compact",
         "Unsupported signature format: a Taproot address has no compact signature"},
        {uncompressed, "p2sh-p2wpkh", "compact", kNeedCompressed},
        {uncompressed, "p2wpkh", "bip322-simple", kNeedCompressed},
        {uncompressed, "p2tr", "bip322-full", kNeedCompressed},
    };
    for (const auto& c : cases) {
        const Outcome o = Tool({"sign", "--message", "m", "--type", c.type, "--format", c.format},
                               c.key.wif + "\n");
        EXPECT_EQ(o.status, kFailed) << c.type << ' ' << c.format;
        EXPECT_EQ(o.out, "");
        // Only the library's text, without a line about --help: the options are well formed and it
        // is the key or the address type that does not allow the combination.
        EXPECT_EQ(o.err, c.error + "\n");
    }
}

}  // namespace

namespace {

// The signature on the first line of sign's output.
std::string FirstLine(const std::string& out) {
    // Returns the whole text if there is no line end, since substr then gets npos as its length.
    return out.substr(0, out.find('\n'));
}

TEST(Cli, Verify_Json_OneObjectWithTheStateAndItsExitStatus) {
    const Key key = Generate();
    const std::string signature = Sign(key, "m");
    const struct {
        std::string address;
        std::string message;
        std::string json;
        int status;
    } cases[] = {
        {key.address, "m",
         R"({"valid":true,"state":"valid","type":"P2PKH","format":"compact","lock_time":0,)"
         R"("sequence":0})",
         kOk},
        {key.address, "n",
         R"({"valid":false,"state":"invalid","error":"BAD signature for )" + key.address + "\"}",
         kFailed},
        {"bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3", "m",
         R"({"valid":false,"state":"inconclusive","error":"Unsupported signature format: a )"
         R"(P2WSH address has no compact signature"})",
         kInconclusive},
        {"1\x1b", "m",
         R"({"valid":false,"state":"malformed","error":"Cannot decode b58 string '1\u001b'"})",
         kUnreadable},
    };
    for (const auto& c : cases) {
        const Outcome o = Tool({"verify", "--json", "--address", c.address, "--signature",
                                signature, "--message", c.message});
        EXPECT_EQ(o.status, c.status) << c.json;
        EXPECT_EQ(o.out, c.json + "\n");
        // With --json the reason is a field of the object, so standard error stays empty for
        // failures as well.
        EXPECT_EQ(o.err, "");
    }
}

TEST(Cli, Verify_PastedAddressAndSignature_TrimmedTheMessageNever) {
    const Key key = Generate();
    const std::string signature = SignAs(key, "m", "p2wpkh", "bip322-simple");
    // Blanks, tabs and line ends around an address or a signature cannot belong to it, so they are
    // dropped.
    ExpectVerified(Tool({"verify", "--address", " " + key.p2wpkh + "\n", "--signature",
                         "\t" + signature + " \r\n", "--message", "m"}),
                   "P2WPKH, BIP-322 simple");
    // The blank at the end of the message counts, since it could have been part of what was
    // signed.
    const Outcome spaced =
        Tool({"verify", "--address", key.p2wpkh, "--signature", signature, "--message", "m "});
    EXPECT_EQ(spaced.status, kFailed);
    EXPECT_EQ(spaced.out, "false\n");
}

TEST(Cli, Verify_AddressThatIsAPrivateKey_RefusedWithoutShowingItExits4) {
    const Key key = Generate();
    // The bare key, the key with blanks around it as it might be pasted, and the key behind a type
    // name; each has to be recognised.
    for (const std::string& address : {key.wif, " " + key.wif + "\n", "p2wpkh:" + key.wif}) {
        for (const bool json : {false, true}) {
            std::vector<std::string> args = {"verify",       "--address", address, "--signature",
                                             Sign(key, "m"), "--message", "m"};
            if (json) args.push_back("--json");
            const Outcome o = Tool(args);
            EXPECT_EQ(o.status, kUnreadable);
            for (const std::string& secret : {key.wif, Hex(key.priv)}) {
                EXPECT_EQ(o.out.find(secret), std::string::npos) << o.out;
                EXPECT_EQ(o.err.find(secret), std::string::npos) << o.err;
            }
            // Searches both outputs together, because the reason is on standard error in the plain
            // form and inside the object on standard output with --json.
            EXPECT_NE((o.out + o.err).find("looks like a private key"), std::string::npos);
        }
    }
}

TEST(Cli, Verify_FormatCharactersInTheAddress_EscapedInTheError) {
    const Key key = Generate();
    // A right-to-left override would show what follows it reversed.
    ExpectNotVerified(Tool({"verify", "--address",
                            "1\xe2\x80\xae"
                            "cba\xe2\x80\x8b",
                            "--signature", Sign(key, "m"), "--message", "m"}),
                      "Cannot decode b58 string '1\\u202ecba\\u200b'", kUnreadable);
}

TEST(Cli, Sign_KeyFileForms_WifGenerateRecordAndTypedExport) {
    // Runs the command directly instead of through Generate(), because the complete output is
    // needed below as the content of a key file.
    const Outcome generated = Tool({"generate"});
    ASSERT_EQ(generated.status, kOk);
    const Key key = ParseKey(generated.out, false);
    Scratch scratch;
    const struct {
        std::string content;
        std::vector<std::string> extra;
        std::string signed_for;
        std::string verdict;
    } cases[] = {
        {key.wif + "\n", {}, key.address, "P2PKH, compact"},
        // The whole record of `velqor generate`, as its README shows to keep it.
        {generated.out, {}, key.address, "P2PKH, compact"},
        // A wallet's export: the type chooses the address...
        {"p2wpkh:" + key.wif + "\n", {}, key.p2wpkh, "P2WPKH, compact"},
        {"p2wpkh-p2sh:" + key.wif, {}, key.p2sh_p2wpkh, "P2SH-P2WPKH, compact"},
        {"P2TR:" + key.wif, {}, key.p2tr, "P2TR, BIP-322 simple"},
        // ...unless --type says otherwise.
        {"p2wpkh:" + key.wif, {"--type", "p2pkh"}, key.address, "P2PKH, compact"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"sign", "--message", "m", "--key-file",
                                         scratch.Write("key", c.content)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome o = Tool(args);
        ASSERT_EQ(o.status, kOk) << c.content << o.err;
        EXPECT_EQ(o.err, SignedFor(c.signed_for));
        // The verdict shows which format was chosen without --format: compact for three of the
        // types and the simple BIP-322 form for Taproot, which has no compact one.
        ExpectVerified(Tool({"verify", "--address", c.signed_for, "--signature", FirstLine(o.out),
                             "--message", "m"}),
                       c.verdict);
    }
}

TEST(Cli, Sign_Address_SignsForTheTypeOfTheKeysAddress) {
    const Key key = Generate();
    std::string upper = key.p2wpkh;
    // The conversion to unsigned char is needed because toupper is undefined for negative values,
    // which a plain char can have.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // `given` is what the user types and `address` what the tool reports. Blanks are dropped and
    // an address in capitals comes back in lower case.
    const struct {
        std::string given;
        std::string address;
        std::string verdict;
    } cases[] = {
        {key.address, key.address, "P2PKH, compact"},
        {key.p2sh_p2wpkh, key.p2sh_p2wpkh, "P2SH-P2WPKH, compact"},
        {" " + key.p2wpkh + "\n", key.p2wpkh, "P2WPKH, compact"},
        {upper, key.p2wpkh, "P2WPKH, compact"},
        {key.p2tr, key.p2tr, "P2TR, BIP-322 simple"},
    };
    for (const auto& c : cases) {
        const Outcome o = Tool({"sign", "--message", "m", "--address", c.given}, key.wif + "\n");
        ASSERT_EQ(o.status, kOk) << c.given << o.err;
        EXPECT_EQ(o.err, SignedFor(c.address));
        ExpectVerified(Tool({"verify", "--address", c.address, "--signature", FirstLine(o.out),
                             "--message", "m"}),
                       c.verdict);
    }
    // Another key's address is refused; a private key given as the address is not shown.
    const Key other = Generate();
    // A valid address of another key: the command reads well but cannot be carried out, hence
    // status 1.
    const Outcome foreign = Tool({"sign", "--message", "m", "--address", other.p2wpkh}, key.wif);
    EXPECT_EQ(foreign.status, kFailed);
    EXPECT_EQ(foreign.out, "");
    EXPECT_EQ(foreign.err, "velqor sign: the key does not own the address '" + other.p2wpkh +
                               "' ('velqor address' lists the addresses it owns)\n");
    // One more character spoils the checksum, so the address is malformed with status 4, and the
    // tool must not claim to know whose it is.
    const Outcome damaged =
        Tool({"sign", "--message", "m", "--address", other.p2wpkh + "x"}, key.wif);
    EXPECT_EQ(damaged.status, kUnreadable);
    EXPECT_NE(damaged.err, "") << "an address that does not read is named by its fault";
    EXPECT_EQ(damaged.err.find("does not own"), std::string::npos) << damaged.err;
    // A private key given by mistake in place of the address. Neither its WIF text nor its
    // hexadecimal form may appear in the error.
    const Outcome secret = Tool({"sign", "--message", "m", "--address", other.wif}, key.wif);
    EXPECT_EQ(secret.status, kUnreadable);
    EXPECT_EQ(secret.err.find(other.wif), std::string::npos) << secret.err;
    EXPECT_EQ(secret.err.find(Hex(other.priv)), std::string::npos) << secret.err;
}

TEST(Cli, Sign_TypeAliasesInAnyCase_TheirAddressType) {
    const Key key = Generate();
    // The expected address is written out for each alias, since Key::Of does not know the aliases
    // and would answer with the P2PKH address.
    const struct {
        std::string type;
        std::string address;
    } cases[] = {
        {"P2PKH", key.address},
        {"legacy", key.address},
        {"P2SH-P2WPKH", key.p2sh_p2wpkh},
        {"p2wpkh-p2sh", key.p2sh_p2wpkh},
        {"Nested-SegWit", key.p2sh_p2wpkh},
        {"P2WPKH", key.p2wpkh},
        {"segwit", key.p2wpkh},
        {"native-segwit", key.p2wpkh},
        {"Bech32", key.p2wpkh},
        {"taproot", key.p2tr},
        {"P2TR", key.p2tr},
        {"bech32m", key.p2tr},
    };
    for (const auto& c : cases) {
        const Outcome o = Tool({"sign", "--message", "m", "--type", c.type}, key.wif);
        ASSERT_EQ(o.status, kOk) << c.type << o.err;
        EXPECT_EQ(o.err, SignedFor(c.address)) << c.type;
    }
}

TEST(Cli, Sign_FormatNames_TheFormBitcoinToolsMean) {
    const Key key = Generate();
    const struct {
        std::string type;
        std::string format;
        std::string verdict;
    } cases[] = {
        // bip322: simple where the BIP allows it, else full.
        {"p2wpkh", "bip322", "P2WPKH, BIP-322 simple"},
        {"p2tr", "BIP322", "P2TR, BIP-322 simple"},
        {"p2sh-p2wpkh", "bip322", "P2SH-P2WPKH, BIP-322 full"},
        {"legacy", "bip322", "P2PKH, BIP-322 full"},
        // bip137: the header of the address type.
        {"p2wpkh", "bip137", "P2WPKH, compact"},
        {"p2sh-p2wpkh", "BIP137", "P2SH-P2WPKH, compact"},
        // electrum: the classic compressed-key header, read on SegWit addresses.
        {"p2wpkh", "electrum", "P2WPKH, compact"},
        {"p2sh-p2wpkh", "Electrum", "P2SH-P2WPKH, compact"},
        {"p2pkh", "electrum", "P2PKH, compact"},
    };
    for (const auto& c : cases) {
        // SignAs looks up the expected address through Key::Of. This works for "legacy" because a
        // name that Of() does not know gives the P2PKH address, which is the right one here.
        const std::string signature = SignAs(key, "m", c.type, c.format);
        ExpectVerified(Tool({"verify", "--address", key.Of(c.type), "--signature", signature,
                             "--message", "m"}),
                       c.verdict);
        if (c.format == "electrum" || c.format == "Electrum") {
            // Header 31 to 34: what SignMessage writes for a compressed key.
            const char first = signature[0];
            // The first Base64 character holds the top six bits of the header. 31 >> 2 is 7, which
            // is 'H', and 32 to 34 give 8, which is 'I'.
            EXPECT_TRUE(first == 'H' || first == 'I') << signature;
        }
        if (c.format == "bip137" || c.format == "BIP137") {
            // 35 >> 2 is 8 and gives 'I' as well, while 36 to 42 give 'J' or 'K'. 'I' therefore
            // proves nothing, and 'H' is the one letter that shows a wrong header for certain.
            EXPECT_FALSE(signature[0] == 'H') << signature;  // headers 35 to 42
        }
    }
    // Electrum's format is a compact one, so it is refused for Taproot with the same text as
    // "compact".
    const Outcome taproot =
        Tool({"sign", "--message", "m", "--type", "p2tr", "--format", "electrum"}, key.wif);
    EXPECT_EQ(taproot.status, kFailed);
    EXPECT_EQ(taproot.err,
              "Unsupported signature format: a Taproot address has no compact signature\n");
}

TEST(Cli, Address_KeysAddressesByTypeOrOne) {
    const Key key = Generate();
    const Key uncompressed = Generate({"--uncompressed", "--testnet"});
    Scratch scratch;
    // The expected listing in the tool's fixed order, one address to a line.
    const std::string all = "P2PKH: " + key.address + "\nP2SH-P2WPKH: " + key.p2sh_p2wpkh +
                            "\nP2WPKH: " + key.p2wpkh + "\nP2TR: " + key.p2tr + "\n";
    // A type stored with the key, as in "p2wpkh:" before the WIF, narrows the output to that
    // address just as --type does. An uncompressed key has a single line.
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string out;
    } cases[] = {
        {{"address"}, key.wif + "\n", all},
        {{"address", "--key-file", scratch.Write("key", "Private: " + key.wif)}, "", all},
        {{"address", "--type", "Taproot"}, key.wif, key.p2tr + "\n"},
        {{"address", "--key-file", scratch.Write("typed", "p2wpkh:" + key.wif)},
         "",
         key.p2wpkh + "\n"},
        {{"address", "--json"},
         key.wif,
         "{\"P2PKH\":\"" + key.address + "\",\"P2SH-P2WPKH\":\"" + key.p2sh_p2wpkh +
             "\",\"P2WPKH\":\"" + key.p2wpkh + "\",\"P2TR\":\"" + key.p2tr + "\"}\n"},
        {{"address"}, uncompressed.wif, "P2PKH: " + uncompressed.address + "\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = Tool(c.args, c.input);
        EXPECT_EQ(o.status, kOk) << o.err;
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
    }
    // Asking for a type that the key cannot have is an error, whereas the plain listing simply
    // leaves such types out.
    const Outcome segwit = Tool({"address", "--type", "p2wpkh"}, uncompressed.wif);
    EXPECT_EQ(segwit.status, kFailed);
    EXPECT_EQ(segwit.err, "SegWit and Taproot addresses need a compressed key\n");
    const Outcome empty = Tool({"address"}, "\n");
    EXPECT_EQ(empty.status, kUnreadable);
    EXPECT_EQ(empty.err, "velqor address: no key given\n");
}

TEST(Cli, Sign_KeyFileWithoutLineEnd_RefusedAfterTheCapExits4) {
    // The device delivers zero bytes without end and no line feed, so the tool has to stop by
    // itself once the line passes 1024 bytes. A message from the same device is read on until
    // memory runs out.
    const Outcome o = Tool({"sign", "--message", "m", "--key-file", "/dev/zero"});
    EXPECT_EQ(o.status, kUnreadable);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "velqor sign: the key line of /dev/zero is longer than 1024 bytes\n");
}

TEST(Cli, Message_TypedOnTerminal_PromptsForIt) {
    const Key key = Generate();
    // Signed without a line feed, to match what is typed below: the text is ended by Ctrl-D and
    // not by Enter.
    const std::string signature = Sign(key, "typed");
    Terminal terminal;
    const pid_t pid =
        terminal.Start({"verify", "--address", key.address, "--signature", signature});
    ASSERT_TRUE(terminal.WaitFor("velqor verify: type the message, then Ctrl-D"))
        << terminal.shown();
    // The text, then Ctrl-D twice: the first ends the line unsent, the second the input.
    terminal.Type("typed\x04");
    terminal.Type("\x04");
    EXPECT_EQ(Wait(pid), kOk) << terminal.shown();
    terminal.Drain();
    // The terminal shows both output streams mixed with the prompt and the typed text, so the two
    // result lines are searched for instead of comparing the whole screen.
    EXPECT_NE(terminal.shown().find("true\r\nP2PKH, compact\r\n"), std::string::npos)
        << terminal.shown();
}

TEST(Cli, Message_FileCutShortWhileRead_AnErrorOrAVerdictNeverASignal) {
    const Key key = Generate();
    Scratch scratch;
    const std::string key_file = scratch.Write("key", key.wif);
    const std::string signature = Sign(key, "m");
    // The delays are 2, 10, 18 and 26 milliseconds, so that the cut can fall at different stages
    // of the run; which stage it hits is up to the scheduler.
    for (int round = 0; round < 4; ++round) {
        const std::string file = scratch.Write("shrinking" + std::to_string(round), "");
        {
            std::ofstream out(file, std::ios::binary);
            const std::string block(1 << 20, 'x');
            // 96 blocks of 1 MiB, large enough for the reading to take some time. The inner scope
            // then closes the stream, so the file is complete before the tool starts.
            for (int i = 0; i < 96; ++i) out << block;
        }
        // Tool() would wait for the end of the run, but here the test has to change the file while
        // the process is still working, so it forks by itself.
        const pid_t pid = ::fork();
        if (pid == 0) {
            const std::string program = VELQOR_CLI_PATH;
            // The output is of no interest and is thrown away; the exit status carries the result.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(program.c_str(), program.c_str(), "verify", "--address", key.address.c_str(),
                    "--signature", signature.c_str(), "--message-file", file.c_str(), nullptr);
            ::_exit(127);
        }
        // Cut the file while the tool reads or hashes it.
        ::usleep(static_cast<useconds_t>(2000 + 8000 * round));
        // Leaves the first 4096 bytes. Touching a mapped page beyond the new end of a file raises
        // SIGBUS, which would kill a program that does not deal with it.
        ASSERT_EQ(::truncate(file.c_str(), 4096), 0);
        const int status = Wait(pid);
        EXPECT_NE(status, 128 + SIGBUS);
        // The signature is for "m", so no outcome can be success: the content is judged invalid,
        // or the tool reports that it could not read the file.
        EXPECT_TRUE(status == kFailed || status == kUnreadable) << status;
    }
}

}  // namespace

namespace {

TEST(Cli, Sign_Bip322Options_PrefixTimeAndAgeAsAsked) {
    const Key key = Generate();
    const Outcome prefixed =
        Tool({"sign", "--message", "m", "--type", "p2wpkh", "--format", "bip322"}, key.wif);
    ASSERT_EQ(prefixed.status, kOk) << prefixed.err;
    EXPECT_TRUE(prefixed.out.starts_with("smp")) << prefixed.out;
    // The pre-2.0 form: the same witness without its prefix, still verified.
    const Outcome plain =
        Tool({"sign", "--message", "m", "--type", "p2wpkh", "--format", "bip322", "--unprefixed"},
             key.wif);
    ASSERT_EQ(plain.status, kOk) << plain.err;
    // Dropping the three characters of "smp" has to leave exactly the other output. This also
    // means that signing the same message twice must give the same bytes.
    EXPECT_EQ(plain.out, prefixed.out.substr(3));
    ExpectVerified(Tool({"verify", "--address", key.p2wpkh, "--signature",
                         plain.out.substr(0, plain.out.find('\n')), "--message", "m"}),
                   "P2WPKH, BIP-322 simple");

    // A full signature valid at time T and age S: verify names them, --json gives them.
    const Outcome timed =
        Tool({"sign", "--message", "m", "--type", "p2tr", "--format", "bip322-full", "--tx-version",
              "2", "--lock-time", "840000", "--sequence", "144"},
             key.wif);
    ASSERT_EQ(timed.status, kOk) << timed.err;
    EXPECT_TRUE(timed.out.starts_with("ful")) << timed.out;
    const std::vector<std::string> verify = {"verify",
                                             "--address",
                                             key.p2tr,
                                             "--signature",
                                             timed.out.substr(0, timed.out.find('\n')),
                                             "--message",
                                             "m"};
    const Outcome checked = Tool(verify);
    EXPECT_EQ(checked.status, kOk);
    EXPECT_EQ(checked.out, "true\n");
    // Looks for the two numbers alone, so the wording around them is free to change. The JSON form
    // below is compared in full.
    EXPECT_NE(checked.err.find("840000"), std::string::npos) << checked.err;
    EXPECT_NE(checked.err.find("144"), std::string::npos) << checked.err;
    std::vector<std::string> json = verify;
    json.push_back("--json");
    EXPECT_EQ(Tool(json).out,
              R"({"valid":true,"state":"valid","type":"P2TR","format":"bip322-full",)"
              R"("lock_time":840000,"sequence":144})"
              "\n");
}

TEST(Cli, Sign_Bip322OptionsWithAnotherFormat_UsageErrors) {
    const Key key = Generate();
    // The refusal for "bip322" with p2tr follows from that name meaning the simple form for this
    // type. The last two cases lie just outside the range: -1 is below 0, and 4294967296 is one
    // more than the largest 32-bit value.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--unprefixed"}, "--unprefixed goes with a BIP-322 signature only"},
        {{"--format", "bip322-simple", "--type", "p2wpkh", "--lock-time", "1"},
         "--lock-time goes with a full BIP-322 signature only (--format bip322-full)"},
        {{"--format", "bip322", "--type", "p2tr", "--sequence", "1"},
         "--sequence goes with a full BIP-322 signature only (--format bip322-full)"},
        {{"--format", "bip322-full", "--lock-time", "-1"},
         "--lock-time needs a number from 0 to 4294967295, not '-1'"},
        {{"--format", "bip322-full", "--tx-version", "4294967296"},
         "--tx-version needs a number from 0 to 4294967295, not '4294967296'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"sign", "--message", "m"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = Tool(args, key.wif);
        EXPECT_EQ(o.status, kUsage) << c.error;
        EXPECT_EQ(o.out, "");
        // These are usage mistakes with status 2, so unlike the refusals that come from the
        // library they end with the line about --help.
        EXPECT_EQ(o.err, "velqor sign: " + c.error + "\ntry 'velqor sign --help'\n");
    }
}

}  // namespace

namespace {

TEST(Cli, VerifyBatch_OnATerminal_ShowsProgressInPlaceThenTheSummary) {
    const Key key = Generate();
    // One line of the batch, a JSON object with a message, its signature and the address; the same
    // line is sent twice.
    const std::string line = "{\"message\":\"m\",\"signature\":\"" + Sign(key, "m") +
                             "\",\"address\":\"" + key.address + "\"}\n";
    Scratch scratch;
    const std::string fifo = scratch.Path("lines");
    // A named pipe lets the test decide when the lines arrive, which a finished file would not.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Terminal terminal;
    // Must start before the pipe is opened for writing, because that open blocks until a reader
    // has opened the other end.
    const pid_t pid = terminal.Start({"verify", "--batch", fifo});
    // Lines over more than a second, so that the progress is due.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The first line goes out at once and the second after 1.2 seconds, so the tool is kept
    // running long enough to show progress. Closing the pipe then ends its input.
    EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::usleep(1200 * 1000);
    EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
    EXPECT_EQ(Wait(pid), kOk);
    terminal.Drain();
    const std::string& shown = terminal.shown();
    // Rewritten in place, cleared for the summary; a pipe has no size to share.
    EXPECT_NE(shown.find("\rvelqor verify: 2 lines, "), std::string::npos) << shown;
    // The sequence after the rate erases the rest of the line, so a shorter progress text leaves
    // nothing of a longer one behind.
    EXPECT_NE(shown.find(" lines/s\x1b[K"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("% read"), std::string::npos) << shown;
    // The carriage return and the erase sequence wipe the progress text first, so the summary
    // begins on a clean line and is the only one to end with a line feed.
    EXPECT_NE(shown.find("\r\x1b[Kvelqor verify: lines 2, valid 2, invalid 0, inconclusive 0, "
                         "malformed 0, blank 0\r\n"),
              std::string::npos)
        << shown;
}

}  // namespace
