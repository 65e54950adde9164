/*
 * Tests the helpers that make text fit to print, parse a key line, and read keys and messages from
 * descriptors and files. TempFile and Pipe supply real kernel objects, filled in the constructor
 * and released in the destructor, so each test exercises actual read and seek behaviour. The tests
 * of pure functions walk tables of input and expected output. The reading tests hand over a
 * descriptor, then compare the result and, for some pipes, what was left unread. Expected failures
 * arrive as cli::Failure, whose text is compared word for word.
 */
#include "cli/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace {

// A file of the test's own, removed with it.
class TempFile {
public:
    // mkstemp replaces the X's in templ in place, so path_ can take the name only after the call.
    // ADD_FAILURE records the failure and runs on, since the fatal ASSERT macros return from the
    // function, which a constructor does not allow.
    explicit TempFile(std::string_view content) {
        std::string templ = ::testing::TempDir() + "velqor-io-XXXXXX";
        const int fd = ::mkstemp(templ.data());
        if (fd < 0) ADD_FAILURE() << "mkstemp failed";
        path_ = templ;
        // The size is cast to the signed type so that a -1 from write compares as -1; a short
        // write counts as a failure too.
        if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
            ADD_FAILURE() << "write failed";
        ::close(fd);
    }
    ~TempFile() { ::unlink(path_.c_str()); }
    // A copy would unlink the same path, taking the file away while the other object still uses
    // it.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    // Opens the path afresh on each call, so it shows what the file holds now, not what the
    // constructor was given.
    std::string Content() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::string path_;
};

// A pipe holding `content`, its write end closed.
struct Pipe {
    // The whole content is written before anyone reads, so it must fit the pipe's buffer or the
    // write blocks forever. Closing the write end lets a reader meet end of file after the last
    // byte instead of waiting.
    explicit Pipe(std::string_view content) {
        if (::pipe(fds) != 0) ADD_FAILURE() << "pipe failed";
        if (::write(fds[1], content.data(), content.size()) != static_cast<ssize_t>(content.size()))
            ADD_FAILURE() << "write failed";
        ::close(fds[1]);
    }
    ~Pipe() { ::close(fds[0]); }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Drains the pipe until read returns 0 or an error. The bytes are consumed, so a second call
    // returns an empty string.
    std::string Rest() const {
        std::string rest;
        char buf[256];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            rest.append(buf, static_cast<std::size_t>(n));
        return rest;
    }

    // fds[0] is the read end, which tests pass to the code under test. The destructor closes it,
    // so tests must not.
    int fds[2] = {-1, -1};
};

// Bytes that may not be shown become \x and two lowercase hex digits, one escape per byte even
// inside a multi-byte sequence. A backslash is doubled, so an escape cannot be confused with
// literal input. The edges are pinned: space and ~ stay while 0x7f does not, and U+009F is escaped
// while U+00A0 stays. A cut sequence does not swallow the byte after it, as the z row shows.
TEST(Cli_Printable, Text_ControlsAndNonUtf8Escaped_RestKept) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"1BoatSLRHtKNngkdXEeobR76b53LETtpyT", "1BoatSLRHtKNngkdXEeobR76b53LETtpyT"},
        {"", ""},
        {"a\x1b[31mb", "a\\x1b[31mb"},
        {std::string_view("\0\x07\t\n\r\x1f", 6), "\\x00\\x07\\x09\\x0a\\x0d\\x1f"},
        {" ~\x7f", " ~\\x7f"},
        {"back\\slash", "back\\\\slash"},
        // Printable UTF-8 of two, three and four bytes.
        {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x94\x91",
         "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x94\x91"},
        // C1 controls, raw and UTF-8 encoded (U+009B is a one-character CSI).
        {"\x9b"
         "31m",
         "\\x9b31m"},
        {"\xc2\x9b"
         "31m",
         "\\xc2\\x9b31m"},
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0"},
        // Not UTF-8: a stray continuation, overlong forms, a surrogate, beyond U+10FFFF,
        // a sequence cut short.
        {"\x80", "\\x80"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\xe2\x82", "\\xe2\\x82"},
        {"\xe2\x82z", "\\xe2\\x82z"},
        {"\xff\xfe", "\\xff\\xfe"},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::Printable(c.in), c.out) << c.out;
}

TEST(Cli_Printable, FormatCharacters_Escaped) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        // A right-to-left override would show "1abc" as its letters reversed.
        {"1\xe2\x80\xae"
         "cba",
         "1\\u202ecba"},
        {"a\xe2\x80\x8b"
         "b",
         "a\\u200bb"},                                     // zero-width space
        {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},  // isolates
        {"\xef\xbb\xbf", "\\ufeff"},                       // zero-width no-break space
        {"\xc2\xad", "\\u00ad"},                           // soft hyphen
        {"\xe2\x80\xa8", "\\u2028"},                       // line separator
        {"\xf3\xa0\x80\x81", "\\U000e0001"},               // language tag
        // Visible characters around them stay.
        {"\xe2\x80\x94\xe2\x82\xac", "\xe2\x80\x94\xe2\x82\xac"},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::Printable(c.in), c.out) << c.out;
}

// Text before the colon becomes the type, except "Private", which leaves it empty. Blanks go from
// both sides of the colon as well as from the ends. A line without a key gives an empty key, not
// an error.
TEST(Cli_ParseKeyLine, EachRecordForm_TheKeyAndItsType) {
    const struct {
        std::string_view line;
        std::string_view key;
        std::string_view type;
    } cases[] = {
        {"KEY", "KEY", ""},
        {" \tKEY \r", "KEY", ""},
        {"KEY\r", "KEY", ""},
        // The first line of `velqor generate`'s record.
        {"Private: KEY", "KEY", ""},
        {"Private:KEY\r", "KEY", ""},
        // A wallet's export of a key with its script type.
        {"p2wpkh:KEY", "KEY", "p2wpkh"},
        {" p2wpkh-p2sh : KEY ", "KEY", "p2wpkh-p2sh"},
        {" \t\r", "", ""},
        {"", "", ""},
        {"Private:", "", ""},
    };
    for (const auto& c : cases) {
        const cli::KeyRecord r = cli::ParseKeyLine(c.line);
        EXPECT_EQ(r.wif, c.key) << c.line;
        EXPECT_EQ(r.type, c.type) << c.line;
    }
}

// Only the ends are trimmed; the blank inside "bc1q x" stays.
TEST(Cli_Trim, PastedBlanksAround_Removed) {
    EXPECT_EQ(cli::Trim(" \t bc1q x \r\n"), "bc1q x");
    EXPECT_EQ(cli::Trim(""), "");
    EXPECT_EQ(cli::Trim("\n\n"), "");
}

// Bytes taken from a pipe cannot be put back, so reading past the newline would lose them for the
// next reader. The newline itself is consumed but not returned. An empty first line is returned as
// empty, not skipped, and end of input ends a line as well.
TEST(Cli_ReadKeyLine, Pipe_TakesTheFirstLineAndNothingAfterIt) {
    const struct {
        std::string_view content;
        std::string_view line;
        std::string_view rest;
    } cases[] = {
        {"KEY\nmessage\n", "KEY", "message\n"},
        {"KEY", "KEY", ""},
        {"\nKEY\n", "", "KEY\n"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        Pipe pipe(c.content);
        const cli::SecretText line = cli::ReadKeyLine(pipe.fds[0], "the pipe", "prompt");
        EXPECT_EQ(line.View(), c.line);
        EXPECT_EQ(pipe.Rest(), c.rest);
    }
}

// The cap is inclusive and does not count the newline: exactly kMaxKeyLine bytes are still
// accepted.
TEST(Cli_ReadKeyLine, LineUpToTheCap_ReadFromPipesAndFiles) {
    const std::string longest(cli::kMaxKeyLine, 'k');
    Pipe pipe(longest + "\nrest");
    EXPECT_EQ(cli::ReadKeyLine(pipe.fds[0], "the pipe", "").View(), longest);
    EXPECT_EQ(pipe.Rest(), "rest");
    // A file is read in blocks; only its first line counts.
    for (const std::string& content :
         std::vector<std::string>{longest + "\nrest", longest, "KEY\r\nrest\n"}) {
        TempFile file(content);
        const int fd = ::open(file.path().c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // Without a newline find gives npos, so substr yields the whole content. For
        // "KEY\r\nrest\n" the expected line is "KEY\r": the carriage return is kept here, and
        // ParseKeyLine drops it.
        EXPECT_EQ(cli::ReadKeyLine(fd, "file", "").View(), content.substr(0, content.find('\n')));
        ::close(fd);
    }
}

TEST(Cli_ReadKeyLine, LineBeyondTheCap_RefusedWithoutReadingOn) {
    const std::string line(cli::kMaxKeyLine + 1, 'k');
    // The number is written out, so changing kMaxKeyLine means changing this text too.
    const std::string error = "the key line of input is longer than 1024 bytes";
    Pipe pipe(line + "\n");
    TempFile file(std::string(1 << 20, 'k'));
    const int file_fd = ::open(file.path().c_str(), O_RDONLY);
    // A device without end is read no further than the cap.
    const int zero_fd = ::open("/dev/zero", O_RDONLY);
    // All three sources get the name "input", so one expected text fits them all. The file and the
    // device contain no newline, so only the cap can end the read.
    for (const int fd : {pipe.fds[0], file_fd, zero_fd}) {
        try {
            (void)cli::ReadKeyLine(fd, "input", "");
            // Reached only when nothing was thrown. It is not fatal, so the remaining descriptors
            // are still tried and closed.
            ADD_FAILURE() << "took a line longer than the cap";
        } catch (const cli::Failure& f) {
            EXPECT_EQ(f.text, error);
            EXPECT_EQ(f.status, cli::kExitUnreadable);
        }
    }
    ::close(file_fd);
    ::close(zero_fd);
}

TEST(Cli_ReadKeyLine, Directory_FailsNamingIt) {
    // Opening a directory read-only succeeds; it is the later read that fails, so this covers the
    // error path after open.
    const int fd = ::open("/", O_RDONLY);
    ASSERT_GE(fd, 0);
    try {
        (void)cli::ReadKeyLine(fd, "the root", "");
        ADD_FAILURE() << "read a directory";
    } catch (const cli::Failure& f) {
        EXPECT_EQ(f.text, "cannot read the root: Is a directory");
    }
    ::close(fd);
}

TEST(Cli_Message, File_ReadWholeFromTheOffset) {
    const std::string content = "line one\r\nline two\r\n" + std::string(10000, 'x');
    TempFile file(content);
    EXPECT_EQ(cli::Message::FromFile(file.path()).View(), content);

    // From a descriptor whose offset is past a page boundary: the rest of the file.
    const int fd = ::open(file.path().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // 5000 is not a multiple of the page size, as a file mapping's offset must be, so the start
    // within the page has to be accounted for. The content is 10020 bytes, which leaves 5020.
    ASSERT_EQ(::lseek(fd, 5000, SEEK_SET), 5000);
    EXPECT_EQ(cli::Message::Read(fd, "file").View(), content.substr(5000));
    // At the end of the file nothing is left, which must give an empty message and not an error.
    ASSERT_EQ(::lseek(fd, static_cast<off_t>(content.size()), SEEK_SET),
              static_cast<off_t>(content.size()));
    EXPECT_EQ(cli::Message::Read(fd, "file").View(), "");
    ::close(fd);
}

TEST(Cli_Message, EmptyFile_EmptyMessage) {
    TempFile file("");
    EXPECT_EQ(cli::Message::FromFile(file.path()).View(), "");
}

TEST(Cli_Message, FileOfSizeZeroWithContent_Read) {
    // Files of /proc report no size but have content.
    const cli::Message m = cli::Message::FromFile("/proc/self/status");
    // Only the start is compared, because the rest of this file varies from process to process.
    EXPECT_TRUE(m.View().starts_with("Name:")) << m.View();
}

TEST(Cli_Message, Pipe_ReadToItsEnd) {
    // More than the first block of the read buffer, so that it grows.
    const std::string content = std::string(50000, 'a') + "\r\n" + std::string(20000, 'b');
    // Cut to 60000 bytes to stay below Linux's default pipe capacity of 65536, since Pipe writes
    // everything before the read begins. The cut keeps the line break and 9998 of the b's.
    Pipe pipe(content.substr(0, 60000));
    EXPECT_EQ(cli::Message::Read(pipe.fds[0], "the pipe").View(), content.substr(0, 60000));
}

TEST(Cli_Message, RemoveCarriageReturns_EverySourceAndTheFileUnchanged) {
    // Holds four carriage returns: one before a newline, two in a row, and one alone before c. All
    // go, not just those of line ends, so nine bytes become five.
    const std::string content = "a\r\nb\r\r\n\rc";
    const std::string without =
        "a\nb\n"
        "c";
    TempFile file(content);
    cli::Message mapped = cli::Message::FromFile(file.path());
    mapped.RemoveCarriageReturns();
    EXPECT_EQ(mapped.View(), without);
    // Removing bytes in a shared writable mapping would reach the disk; this comparison would
    // catch it.
    EXPECT_EQ(file.Content(), content);

    Pipe pipe(content);
    cli::Message read = cli::Message::Read(pipe.fds[0], "the pipe");
    read.RemoveCarriageReturns();
    EXPECT_EQ(read.View(), without);

    cli::Message text(content);
    text.RemoveCarriageReturns();
    EXPECT_EQ(text.View(), without);
}

TEST(Cli_Message, Moved_KeepsItsBytes) {
    // A short text lives inside the string object itself, so a move must re-point.
    cli::Message text("short");
    const cli::Message moved(std::move(text));
    EXPECT_EQ(moved.View(), "short");
}

TEST(Cli_Message, MissingFile_FailsNamingIt) {
    try {
        (void)cli::Message::FromFile("/nonexistent/message");
        ADD_FAILURE() << "read a missing file";
    } catch (const cli::Failure& f) {
        // The path itself serves as the name in the text, followed by the system's wording for the
        // error.
        EXPECT_EQ(f.text, "cannot read /nonexistent/message: No such file or directory");
    }
}

}  // namespace
