// The velqor tool run as a process: its output, error text and exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const std::string kCrError = "You have CR chars in the message. Try to verify with -u switch.";

// A scratch directory for one test, removed with it.
class Scratch {
public:
    Scratch() {
        std::string templ = ::testing::TempDir() + "velqor-cli-XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        dir_ = templ;
    }
    ~Scratch() {
        for (const std::string& f : files_) ::unlink(f.c_str());
        ::rmdir(dir_.c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Writes `content` to a new file of the directory and returns its path.
    std::string Write(const std::string& name, std::string_view content) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
        files_.push_back(path);
        return path;
    }
    std::string Missing() const { return dir_ + "/no-such-file"; }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool with `args`, `input` on its standard input.
Outcome Tool(const std::vector<std::string>& args, std::string_view input = {}) {
    Scratch scratch;
    const std::string in = scratch.Write("stdin", input);
    const std::string out = scratch.Write("stdout", "");
    const std::string err = scratch.Write("stderr", "");

    std::vector<char*> argv;
    std::string program = VELQOR_CLI_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fds[3] = {::open(in.c_str(), O_RDONLY), ::open(out.c_str(), O_WRONLY),
                            ::open(err.c_str(), O_WRONLY)};
        for (int i = 0; i < 3; ++i)
            if (fds[i] < 0 || ::dup2(fds[i], i) < 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Outcome o;
    int wstatus = 0;
    if (pid < 0 || ::waitpid(pid, &wstatus, 0) != pid) {
        ADD_FAILURE() << "could not run " << program;
        return o;
    }
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    o.out = Slurp(out);
    o.err = Slurp(err);
    return o;
}

std::string Base64(const std::vector<std::uint8_t>& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::vector<std::uint8_t> ByteValues(const std::string& list, char separator) {
    std::vector<std::uint8_t> bytes;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, separator);)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(item)));
    return bytes;
}

struct Key {
    std::string wif;
    std::vector<std::uint8_t> priv;
    std::string pub_hex;
    std::vector<std::uint8_t> pub;
    std::string address;
};

// Reads a text of fixed pieces and fields: Literal() must come next, Field()
// takes everything up to the next fixed piece, made of `allowed` characters.
class Reader {
public:
    explicit Reader(std::string_view text) : rest_(text) {}
    bool ok() const { return ok_; }
    bool done() const { return ok_ && rest_.empty(); }

    void Literal(std::string_view piece) {
        if (!rest_.starts_with(piece)) ok_ = false;
        if (ok_) rest_.remove_prefix(piece.size());
    }
    std::string Field(std::string_view allowed, char end) {
        const std::size_t n = rest_.find(end);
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

// Reads the output of generate, labelled lines or JSON, and checks its shape.
Key ParseKey(const std::string& out, bool json) {
    static constexpr std::string_view kBase58 =
        "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    static constexpr std::string_view kHex = "0123456789abcdef";
    const char separator = json ? ',' : ' ';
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
    key.wif = r.Field(kBase58, pieces[1][0]);
    r.Literal(pieces[1]);
    key.priv = ByteValues(r.Field(digits, ']'), separator);
    r.Literal(pieces[2]);
    key.pub_hex = r.Field(kHex, pieces[3][0]);
    r.Literal(pieces[3]);
    key.pub = ByteValues(r.Field(digits, ']'), separator);
    r.Literal(pieces[4]);
    key.address = r.Field(kBase58, pieces[5][0]);
    r.Literal(pieces[5]);
    if (!r.done()) {
        ADD_FAILURE() << "generate printed:\n" << out;
        return {};
    }
    return key;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char* kDigits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

Key Generate(const std::vector<std::string>& flags = {}) {
    std::vector<std::string> args = {"generate"};
    args.insert(args.end(), flags.begin(), flags.end());
    const Outcome o = Tool(args);
    EXPECT_EQ(o.status, kOk) << o.err;
    EXPECT_EQ(o.err, "");
    bool json = false;
    for (const std::string& f : flags) json = json || f == "--json";
    return ParseKey(o.out, json);
}

// Signs with the key on standard input; returns the signature without its line end.
std::string Sign(const Key& key, const std::string& message) {
    const Outcome o = Tool({"sign", "--message", message}, key.wif + "\n");
    EXPECT_EQ(o.status, kOk) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out.size(), 89u) << o.out;
    return o.out.substr(0, o.out.find('\n'));
}

void ExpectVerified(const Outcome& o) {
    EXPECT_EQ(o.status, kOk) << o.err;
    EXPECT_EQ(o.out, "true\n");
    EXPECT_EQ(o.err, "");
}

// Exit status 1, nothing on standard output, the library's text as the last line of
// standard error.
void ExpectLibraryError(const Outcome& o, const std::string& text) {
    EXPECT_EQ(o.status, kFailed);
    EXPECT_EQ(o.out, "");
    const std::string line = text + "\n";
    ASSERT_GE(o.err.size(), line.size()) << o.err;
    EXPECT_EQ(o.err.substr(o.err.size() - line.size()), line) << o.err;
}

struct Setting {
    bool testnet;
    bool uncompressed;
    bool json;
};

void PrintTo(const Setting& s, std::ostream* os) {
    *os << (s.testnet ? "--testnet " : "") << (s.uncompressed ? "--uncompressed " : "")
        << (s.json ? "--json" : "");
}

class Cli_Settings : public ::testing::TestWithParam<Setting> {};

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
    ASSERT_FALSE(key.wif.empty());
    EXPECT_NE(std::string(wif_first).find(key.wif[0]), std::string::npos) << key.wif;
    EXPECT_EQ(key.wif.size(), s.uncompressed ? 51u : 52u);
    EXPECT_EQ(key.priv.size(), 32u);
    EXPECT_EQ(key.pub.size(), s.uncompressed ? 65u : 33u);
    EXPECT_EQ(key.pub_hex, Hex(key.pub));
    ASSERT_FALSE(key.pub.empty());
    if (s.uncompressed) {
        EXPECT_EQ(key.pub[0], 4);
    } else {
        EXPECT_TRUE(key.pub[0] == 2 || key.pub[0] == 3);
    }
    ASSERT_FALSE(key.address.empty());
    EXPECT_NE(std::string(s.testnet ? "mn" : "1").find(key.address[0]), std::string::npos);

    // Key on standard input, then from a file; both signatures verify.
    const std::string message = "Settings round trip";
    const std::string from_stdin = Sign(key, message);
    Scratch scratch;
    const Outcome from_file =
        Tool({"sign", "--message", message, "--key-file", scratch.Write("key", key.wif + "\n")});
    ASSERT_EQ(from_file.status, kOk) << from_file.err;
    for (const std::string& signature :
         {from_stdin, from_file.out.substr(0, from_file.out.find('\n'))}) {
        EXPECT_EQ(signature.size(), 88u);
        ExpectVerified(Tool(
            {"verify", "--address", key.address, "--signature", signature, "--message", message}));
    }
}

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
    const std::string signature = Sign(key, lf);
    Scratch scratch;
    const std::string file = scratch.Write("crlf", crlf);
    const std::vector<std::string> base = {"verify", "--address", key.address, "--signature",
                                           signature};

    std::vector<std::string> from_file = base;
    from_file.insert(from_file.end(), {"--message-file", file});
    const Outcome plain_file = Tool(from_file);
    EXPECT_EQ(plain_file.err, kCrError + "\n");
    ExpectLibraryError(plain_file, kCrError);
    ExpectLibraryError(Tool(base, crlf), kCrError);

    from_file.push_back("-u");
    ExpectVerified(Tool(from_file));
    std::vector<std::string> from_stdin = base;
    from_stdin.push_back("-u");
    ExpectVerified(Tool(from_stdin, crlf));
    // -u changes nothing in a message without carriage returns.
    from_stdin.insert(from_stdin.end(), {"--message", lf});
    ExpectVerified(Tool(from_stdin));
}

TEST(Cli, Message_FromFileArgumentAndStdin_SameCheck) {
    const Key key = Generate();
    Scratch scratch;
    // Blanks, a leading dash, a tab, UTF-8 and a final line feed all count.
    const std::string message = "  -- gr\xc3\xbc\xc3\x9f\x65 \tend\n";
    const std::string shorter = message.substr(0, message.size() - 1);
    const std::string key_file = scratch.Write("key", key.wif + "\n");

    // How a command takes its message: the extra arguments and its standard input.
    struct Source {
        std::vector<std::string> args;
        std::string input;
    };
    const auto sources = [&](const std::string& text, const std::string& name) {
        return std::vector<Source>{
            {{"--message", text}, ""},
            {{"--message-file", scratch.Write(name, text)}, ""},
            {{}, text},
        };
    };

    std::vector<std::string> signatures;
    for (const Source& src : sources(message, "sign-message")) {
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
            ExpectLibraryError(Tool(args, src.input), "BAD signature for " + key.address);
        }
    }
}

TEST(Cli, Message_BinaryBytesFromFileAndStdin_SameCheck) {
    const Key key = Generate();
    Scratch scratch;
    const std::string message("\0\x01\xff\r\n\0end", 9);
    const std::string key_file = scratch.Write("key", key.wif);
    const Outcome signed_stdin = Tool({"sign", "--key-file", key_file}, message);
    ASSERT_EQ(signed_stdin.status, kOk) << signed_stdin.err;
    const std::string signature = signed_stdin.out.substr(0, signed_stdin.out.find('\n'));
    ExpectVerified(Tool({"verify", "--address", key.address, "--signature", signature,
                         "--message-file", scratch.Write("message", message)}));
}

TEST(Cli, Sign_KeyFileWithCrLfAndBlanks_Signs) {
    const Key key = Generate();
    Scratch scratch;
    const Outcome o = Tool(
        {"sign", "--message", "m", "--key-file", scratch.Write("key", " " + key.wif + " \r\n")});
    ASSERT_EQ(o.status, kOk) << o.err;
    ExpectVerified(Tool({"verify", "--address", key.address, "--signature",
                         o.out.substr(0, o.out.find('\n')), "--message", "m"}));
}

struct UsageCase {
    std::vector<std::string> args;
    std::string problem;  // the first line of standard error
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << "velqor";
    for (const std::string& a : c.args) *os << " '" << a << "'";
}

class Cli_Usage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(Cli_Usage, CommandLine_Wrong_UsageOnStderrExits2) {
    const UsageCase& c = GetParam();
    // A key-like line on standard input, which a usage message must not echo.
    const std::string input = "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn\nmessage";
    const Outcome o = Tool(c.args, input);
    EXPECT_EQ(o.status, kUsage);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.problem);
    EXPECT_NE(o.err.find("Usage: velqor"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("KwDiBf89"), std::string::npos) << o.err;
}

const std::vector<std::string> kVerifyBase = {"verify", "--address", "1A", "--signature",
                                              "S",      "--message", "m"};

std::vector<std::string> VerifyWith(std::vector<std::string> extra) {
    std::vector<std::string> args = kVerifyBase;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

INSTANTIATE_TEST_SUITE_P(
    AllMistakes, Cli_Usage,
    ::testing::Values(
        UsageCase{{}, "velqor: a command is needed"},
        UsageCase{{"frob"}, "velqor: unknown command 'frob'"},
        UsageCase{{"--version"}, "velqor: unknown command '--version'"},
        UsageCase{{"--help", "sign"}, "velqor: unexpected argument 'sign'"},
        UsageCase{{"generate", "--bogus"},
                  "velqor generate: unknown or ambiguous option '--bogus'"},
        UsageCase{{"generate", "-x"}, "velqor generate: unknown option '-x'"},
        UsageCase{{"generate", "--json=1"}, "velqor generate: option '--json' takes no value"},
        UsageCase{{"generate", "extra"}, "velqor generate: unexpected argument 'extra'"},
        UsageCase{{"generate", "--testnet", "--testnet"},
                  "velqor generate: option '--testnet' given twice"},
        UsageCase{{"generate", "-u"}, "velqor generate: unknown option '-u'"},
        UsageCase{{"sign"},
                  "velqor sign: the message is read from standard input, so the key needs "
                  "--key-file FILE"},
        UsageCase{{"sign", "--message"}, "velqor sign: option '--message' needs a value"},
        UsageCase{{"sign", "--message-file"}, "velqor sign: option '--message-file' needs a value"},
        UsageCase{{"sign", "--message", "m", "--key-file"},
                  "velqor sign: option '--key-file' needs a value"},
        UsageCase{{"sign", "--message", "m", "extra"}, "velqor sign: unexpected argument 'extra'"},
        UsageCase{{"sign", "--message", "m", "--message-file", "f"},
                  "velqor sign: give either --message or --message-file, not both"},
        UsageCase{{"sign", "--message", "m", "--message", "n"},
                  "velqor sign: option '--message' given twice"},
        UsageCase{{"sign", "--mess", "m"}, "velqor sign: unknown or ambiguous option '--mess'"},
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
        {{"generate", "--help"}, "Usage: velqor generate [--testnet] [--uncompressed] [--json]\n"},
        {{"sign", "-h"},
         "Usage: velqor sign [--message TEXT | --message-file FILE] [--key-file FILE]\n"},
        // --help wins over everything else on the line that is well formed.
        {{"verify", "--help", "--message", "m"},
         "Usage: velqor verify --address ADDRESS --signature SIG [--message TEXT | --message-file "
         "FILE] [-u]\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = Tool(c.args);
        EXPECT_EQ(o.status, kOk) << c.args[0];
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out.substr(0, c.synopsis.size()), c.synopsis);
    }
}

TEST(Cli, Verify_BadAddress_LibraryErrorAfterOptionSummaryExits1) {
    const Key key = Generate();
    const std::string signature = Sign(key, "m");
    const struct {
        std::string address;
        std::string error;
    } cases[] = {
        {"1", "Address too short 00"},
        {"", "Cannot decode b58 string ''"},
        {"0OIl", "Cannot decode b58 string '0OIl'"},
    };
    for (const auto& c : cases) {
        const Outcome o =
            Tool({"verify", "--address", c.address, "--signature", signature, "--message", "m"});
        ExpectLibraryError(o, c.error);
        // The library's usage summary lists the options the tool registered.
        const std::string summary = o.err.substr(0, o.err.size() - c.error.size() - 1);
        for (const char* option : {"--address", "--signature", "--message-file", "-u"})
            EXPECT_NE(summary.find(option), std::string::npos) << option << " in\n" << o.err;
    }
}

TEST(Cli, Verify_BadSignature_LibraryErrorExits1) {
    const Key key = Generate();
    std::vector<std::uint8_t> header35(65, 0);
    header35[0] = 35;
    std::vector<std::uint8_t> zero_rs(65, 0);
    zero_rs[0] = 31;
    const struct {
        std::string signature;
        std::string error;
    } cases[] = {
        {"****", "illegal base64 data at input byte 0"},
        {"AAAA", "The decoded signature is not 65 bytes long"},
        {Base64(header35), "nv out of range"},
        {Base64(zero_rs), "BAD, BAD, BAD signature"},
        {Sign(key, "another message"), "BAD signature for " + key.address},
    };
    for (const auto& c : cases)
        ExpectLibraryError(Tool({"verify", "--address", key.address, "--signature", c.signature,
                                 "--message", "m"}),
                           c.error);
}

TEST(Cli, Sign_BadKey_LibraryErrorWithoutTheKeyExits1) {
    const Key key = Generate();
    // Another last digit leaves the length and breaks the checksum.
    std::string altered = key.wif;
    altered.back() = altered.back() == 'z' ? 'y' : 'z';
    const struct {
        std::string key;
        std::string error;
    } cases[] = {
        {"", "Decodeb58 failed"},
        {"not-a-key", "Decodeb58 failed"},
        {"11111", "Decoded data too short"},
        {altered, "Checksum error"},
    };
    Scratch scratch;
    for (const auto& c : cases) {
        const Outcome piped = Tool({"sign", "--message", "m"}, c.key + "\n");
        ExpectLibraryError(piped, c.error);
        const Outcome filed =
            Tool({"sign", "--message", "m", "--key-file", scratch.Write("key", c.key)});
        ExpectLibraryError(filed, c.error);
        if (!c.key.empty()) {
            EXPECT_EQ(piped.err.find(c.key), std::string::npos);
            EXPECT_EQ(filed.err.find(c.key), std::string::npos);
        }
    }
}

TEST(Cli, Sign_UnreadableFile_NamesItExits1) {
    const Key key = Generate();
    Scratch scratch;
    const std::string missing = scratch.Missing();
    const Outcome message = Tool({"sign", "--message-file", missing}, key.wif + "\n");
    EXPECT_EQ(message.status, kFailed);
    EXPECT_EQ(message.out, "");
    EXPECT_EQ(message.err, "velqor sign: cannot read " + missing + ": No such file or directory\n");
    const Outcome key_file = Tool({"sign", "--message", "m", "--key-file", missing});
    EXPECT_EQ(key_file.status, kFailed);
    EXPECT_EQ(key_file.err,
              "velqor sign: cannot read " + missing + ": No such file or directory\n");
}

TEST(Cli, PrivateKey_NeverInOutputOfSignOrVerify) {
    for (const std::vector<std::string>& flags :
         {std::vector<std::string>{}, std::vector<std::string>{"--testnet", "--uncompressed"}}) {
        const Key key = Generate(flags);
        const std::string hex = Hex(key.priv);
        Scratch scratch;
        const std::string key_file = scratch.Write("key", key.wif + "\n");
        const std::string signature = Sign(key, "m");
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

}  // namespace
