// `velqor verify --batch` run as a process: its verdict lines, summary, exit
// status and peak memory.

#include "cli/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "cli/jsonl.h"
#include "cli/outcome.h"
#include "tests/support/batch_items.h"
#include "tests/support/memory_cap.h"

namespace cli {
namespace {

namespace btc = velqor::btc;
namespace test = velqor::test;
using velqor::Result;
using velqor::Verdict;

// Exit statuses the tests expect. A batch that ran to its end gives 0 even when lines were invalid
// or malformed; 1 stands for failed output or lack of memory, 2 for a wrong command line and 4 for
// input that cannot be read.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kUnreadable = 4;

// The process id keeps test processes that run side by side out of each other's files. Within one
// process the name must differ; Tool itself uses "stdout" and "stderr".
std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "velqor-batch-" + std::to_string(::getpid()) + "-" + name;
}

// Reads byte for byte. A file that does not exist gives an empty string, which lets a test poll
// for output before the tool has created its file.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A pipe may take less than is offered, so the loop drops what was written and offers the rest.
void WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n <= 0) return;  // the tool stopped reading; its status tells why
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// What one run of the tool left behind. `out` stays empty when the caller named an output path,
// since the caller then reads that file.
struct Outcome {
    // The exit status, or 128 plus the signal number if a signal ended the tool; -1 if no pipe
    // could be made.
    int status = -1;
    std::string out;
    std::string err;
    long peak_rss_kib = 0;
};

// Runs the tool with `args`; `feed` writes its standard input into a pipe.
// Standard output goes to `out_path` when given. The sanitizer build keeps
// freed memory in quarantine (256 MB by default), which `small_quarantine`
// shrinks, so that the peak shows the tool's own memory.
// With `address_space` (bytes) the tool runs under that limit, and is
// ended by a signal after a minute, so that a hang fails instead of waiting.
Outcome Tool(const std::vector<std::string>& args, const std::function<void(int)>& feed,
             const std::string& out_path = "", bool small_quarantine = false,
             rlim_t address_space = 0) {
    const std::string out = out_path.empty() ? TempPath("stdout") : out_path;
    const std::string err = TempPath("stderr");
    // execve takes pointers to mutable characters, hence the copies. They must outlive argv and
    // must not move once their addresses are taken.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    std::string program = VELQOR_CLI_PATH;
    argv.push_back(program.data());
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The environment is made before fork: the child only calls exec.
    std::vector<std::string> env;
    // Leaves out the sanitizer's variable here, so that the entry added below is the only one of
    // that name.
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string_view(*e).starts_with("ASAN_OPTIONS=")) env.emplace_back(*e);
    }
    if (small_quarantine) {
        const char* given = std::getenv("ASAN_OPTIONS");
        // The setting goes behind any options already given, which stay in force: "a=1" becomes
        // "a=1:quarantine_size_mb=4".
        env.push_back("ASAN_OPTIONS=" + std::string(given != nullptr ? given : "") +
                      ":quarantine_size_mb=4");
    } else if (const char* given = std::getenv("ASAN_OPTIONS")) {
        env.push_back(std::string("ASAN_OPTIONS=") + given);
    }
    std::vector<char*> envp;
    // Taken after the last push_back to env, because growth would move the strings and leave these
    // pointers dangling.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    // A tool that stops reading early must not end the test with SIGPIPE.
    struct sigaction ignore {
    }, old{};
    // With the signal ignored, a write to a closed pipe returns an error instead, and WriteAll
    // stops. An ignored signal stays ignored across exec, so the child restores the default before
    // it starts the tool.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        // Listed in the order of the descriptors they become: 0 for input, 1 for output, 2 for
        // errors.
        const int fds[3] = {pipe_fds[0], ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                            ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
        // Failures leave through _exit, which skips the exit handlers and buffered output copied
        // from the test process. The child then closes its copy of the pipe's write end; holding
        // it would keep its own input from ever ending.
        for (int i = 0; i < 3; ++i)
            if (fds[i] < 0 || ::dup2(fds[i], i) < 0) ::_exit(126);
        ::close(pipe_fds[1]);
        // Both the limit and the alarm carry over into the executed program. A tool that hangs is
        // reported as 128 + 14 = 142. Status 125 means that the limit could not be set, 126 failed
        // redirection and 127 failed exec.
        if (address_space != 0) {
            const rlimit limit{address_space, address_space};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
            ::alarm(60);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipe_fds[0]);
    // The whole input is fed before the child is waited for. This cannot deadlock on the tool's
    // output, because output goes to files and not to pipes that would fill up. Closing the write
    // end afterwards is what gives the tool its end of input.
    if (pid > 0) feed(pipe_fds[1]);
    ::close(pipe_fds[1]);
    Outcome r;
    int wstatus = 0;
    struct rusage usage {};
    // wait4 reports the resource usage of this one child, so the peak is not mixed with that of
    // earlier runs.
    if (pid < 0 || ::wait4(pid, &wstatus, 0, &usage) != pid) ADD_FAILURE() << "could not run";
    ::sigaction(SIGPIPE, &old, nullptr);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.peak_rss_kib = usage.ru_maxrss;
    // A path given by the caller is neither read nor removed here: it may be a device, or a file
    // that the caller still wants.
    if (out_path.empty()) {
        r.out = Slurp(out);
        ::unlink(out.c_str());
    }
    r.err = Slurp(err);
    ::unlink(err.c_str());
    return r;
}

// For input known in advance, written in one go with the default settings.
Outcome Tool(const std::vector<std::string>& args, std::string_view input) {
    return Tool(args, [&](int fd) { WriteAll(fd, input); });
}

// The exact summary on standard error. Blank lines are counted apart, so `lines` is the sum of the
// four states and not the number of lines read.
std::string Summary(std::size_t lines, std::size_t valid, std::size_t invalid,
                    std::size_t inconclusive, std::size_t malformed, std::size_t blank = 0) {
    return "velqor verify: lines " + std::to_string(lines) + ", valid " + std::to_string(valid) +
           ", invalid " + std::to_string(invalid) + ", inconclusive " +
           std::to_string(inconclusive) + ", malformed " + std::to_string(malformed) + ", blank " +
           std::to_string(blank) + "\n";
}

Verdict Valid() {
    return test::Valid(velqor::AddressType::P2PKH, velqor::SignatureFormat::Compact);
}

// The expected verdict of a line that could not be read as an item. The flag is set in addition to
// the error kind.
Verdict Malformed(std::string error) {
    Verdict v = test::Failed(velqor::ErrorKind::Malformed, std::move(error));
    v.malformed = true;
    return v;
}

// The output lines of verdicts on consecutive input lines from 1.
std::string Lines(const std::vector<Verdict>& verdicts) {
    // Index i becomes line i + 1. This fits inputs without blank lines, where no number is
    // skipped.
    std::string out;
    for (std::size_t i = 0; i < verdicts.size(); ++i) out += VerdictLine(i + 1, "", verdicts[i]);
    return out;
}

// The output lines of verdicts on the input lines named.
std::string Numbered(const std::vector<std::pair<std::uint64_t, Verdict>>& verdicts) {
    // For inputs where blank lines leave gaps in the numbers.
    std::string out;
    for (const auto& [line, verdict] : verdicts) out += VerdictLine(line, "", verdict);
    return out;
}

// The output must be the same whatever the number of threads, even though items finish in a
// different order when several threads work.
TEST(CliBatch, VerifyBatch_ManyThreads_VerdictsInInputOrder) {
    const std::vector<test::CheckedItem> items = test::MixedItems(60);
    std::string input;
    std::vector<Verdict> expected;
    for (const test::CheckedItem& c : items) {
        input += ItemLine(c.item);
        expected.push_back(c.expected);
    }
    const std::string file = TempPath("input");
    std::ofstream(file, std::ios::binary) << input;
    // Covers one thread, more threads than many machines have cores, both orders of the options,
    // and no thread option at all. The last two runs name a file; the same text is still offered
    // on the pipe.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"verify", "--batch", "-", "--threads", "1"},
          {"verify", "--batch", "-", "--threads", "8"},
          {"verify", "--threads", "13", "--batch", file},
          {"verify", "--batch", file}}) {
        const Outcome r = Tool(args, input);
        EXPECT_EQ(r.status, kOk) << args.back();
        EXPECT_EQ(r.out, Lines(expected)) << args.back();
        // The 60 mixed items come to 30 valid, 10 invalid and 20 malformed.
        EXPECT_EQ(r.err, Summary(60, 30, 10, 0, 20)) << args.back();
    }
    ::unlink(file.c_str());
}

TEST(CliBatch, VerifyBatch_MalformedLines_EachGetsItsErrorAndTheBatchGoesOn) {
    const std::vector<test::CheckedItem> items = test::MixedItems(1);
    const std::string good = ItemLine(items[0].item);
    // Drops the line feed, so that the line can be padded, ended with CR LF or left without an
    // ending.
    const std::string good_line = good.substr(0, good.size() - 1);
    // Blanks keep a line valid up to the limit, and one more byte is too many.
    const std::string at_limit = good_line + std::string(kMaxLineBytes - good_line.size(), ' ');
    // One byte past the limit; it differs from the accepted line by a single blank.
    const std::string too_long = at_limit + " ";
    const std::string too_long_error =
        "line longer than " + std::to_string(kMaxLineBytes) + " bytes";
    // Nine lines: good, not JSON, blank, good with CR LF, fields missing, one byte too long,
    // exactly at the limit, three times the limit, and good without a line feed. The good lines
    // behind the long ones show that reading resumes at the right place.
    const std::string input = good + "not json\n" + "\n" + good_line + "\r\n" +
                              R"({"message":"m"})"
                              "\n" +
                              too_long + "\n" + at_limit + "\n" +
                              std::string(3 * kMaxLineBytes, 'x') + "\n" + good_line;
    const Outcome r = Tool({"verify", "--batch", "-", "--threads", "3"}, input);
    EXPECT_EQ(r.status, kOk);
    // The blank third line is skipped and counted; the numbers stay the input's.
    EXPECT_EQ(r.out, Numbered({{1, Valid()},
                               {2, Malformed("bad JSON at offset 0: expected an object")},
                               {4, Valid()},
                               {5, Malformed("missing field \"signature\"")},
                               {6, Malformed(too_long_error)},
                               {7, Valid()},
                               {8, Malformed(too_long_error)},
                               {9, Valid()}}));
    // Eight counted lines and one blank make up the nine of the input.
    EXPECT_EQ(r.err, Summary(8, 4, 0, 0, 4, 1));
}

TEST(CliBatch, VerifyBatchText_PiecesOfAnInput_JoinToTheToolsVerdictsAndCounts) {
    std::string input;
    for (const test::CheckedItem& c : test::MixedItems(40)) input += ItemLine(c.item);
    const std::string too_long(kMaxLineBytes + 1, ' ');
    // The tail adds a line that is not JSON, an empty line, one over the limit, a good one and,
    // without a line feed, one of blanks alone, so the library call must treat the end of input as
    // the tool does.
    input += "not json\n\n" + too_long + "\n" + ItemLine(test::MixedItems(1)[0].item) + "  ";
    const Outcome tool = Tool({"verify", "--batch", "-"}, input);
    ASSERT_EQ(tool.status, kOk);
    // Cut at a line feed, the second piece numbered on from the first.
    const std::size_t cut = input.find('\n', input.size() / 3) + 1;
    // The line feeds before the cut are as many as the lines before it, blank ones included, so
    // the second piece starts at this number plus one.
    const auto lines_before = static_cast<std::uint64_t>(
        std::count(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(cut), '\n'));
    for (const unsigned threads : {1u, 4u}) {
        // Each way of splitting gets its own counts. The two pieces share one object, which must
        // end up with the totals of the whole input.
        BatchCounts whole;
        EXPECT_EQ(VerifyBatchText(input, 1, threads, whole), tool.out);
        BatchCounts pieces;
        const std::string joined =
            VerifyBatchText(std::string_view(input).substr(0, cut), 1, threads, pieces) +
            VerifyBatchText(std::string_view(input).substr(cut), lines_before + 1, threads, pieces);
        EXPECT_EQ(joined, tool.out);
        for (const BatchCounts& c : {whole, pieces}) {
            // by_state is indexed by the numeric value of the state.
            const auto n = [&](State s) { return c.by_state[static_cast<std::size_t>(s)]; };
            EXPECT_EQ(Summary(c.lines, n(State::kValid), n(State::kInvalid),
                              n(State::kInconclusive), n(State::kMalformed), c.blank),
                      tool.err);
        }
    }
}

// No lines is not an error: the tool still prints its summary and exits with 0, from a pipe as
// from a file.
TEST(CliBatch, VerifyBatch_EmptyInput_NoLinesAndAZeroSummary) {
    const std::string file = TempPath("empty");
    // Opening the stream creates the file; nothing is written to it.
    std::ofstream(file, std::ios::binary).flush();
    for (const std::string& source : {std::string("-"), file}) {
        const Outcome r = Tool({"verify", "--batch", source}, "");
        EXPECT_EQ(r.status, kOk);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, Summary(0, 0, 0, 0, 0));
    }
    ::unlink(file.c_str());
}

TEST(CliBatch, VerifyBatch_CrLfMessageSignedWithLf_FailsWithoutDashUPassesWithIt) {
    btc::PrivateAddr key = test::BatchKey(1);
    // Signed with a bare line feed, while the item below carries CR LF. The two messages differ in
    // one byte, enough to make the signature fail.
    const Result<std::string> signature = velqor::SignMessage("two\nlines", key.String());
    ASSERT_TRUE(signature);
    const std::string input = ItemLine({"two\r\nlines", *signature, key.BtcAddr.String()});
    const Outcome without = Tool({"verify", "--batch", "-"}, input);
    EXPECT_EQ(
        without.out,
        Lines({test::Failed(velqor::ErrorKind::Invalid,
                            "You have CR chars in the message. Try to verify with -u switch.")}));
    // The same input with -u verifies, so the carriage return was the sole reason for the failure
    // above.
    const Outcome with = Tool({"verify", "-u", "--batch", "-"}, input);
    EXPECT_EQ(with.out, Lines({Valid()}));
}

TEST(CliBatch, VerifyBatch_WrongCommandLine_UsageErrorWithStatus2) {
    // Each command line comes with the reason it must give. The thread numbers try one above the
    // limit, trailing text, a sign and an empty value; a partial parse would let "4x" pass as 4.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"verify", "--threads", "4"}, "--threads needs --batch FILE"},
        {{"verify", "--batch", "-", "--threads", "1025"},
         "--threads needs a number from 0 (every core) to 1024, not '1025'"},
        {{"verify", "--batch", "-", "--threads", "4x"},
         "--threads needs a number from 0 (every core) to 1024, not '4x'"},
        {{"verify", "--batch", "-", "--threads", "-1"},
         "--threads needs a number from 0 (every core) to 1024, not '-1'"},
        {{"verify", "--batch", "-", "--threads", ""},
         "--threads needs a number from 0 (every core) to 1024, not ''"},
        {{"verify", "--batch", "-", "--address", "1A"}, "--address does not go with --batch"},
        {{"verify", "--batch", "-", "--signature", "S"}, "--signature does not go with --batch"},
        {{"verify", "--batch", "-", "--message", "m"}, "--message does not go with --batch"},
        {{"verify", "--batch", "-", "--message-file", "f"},
         "--message-file does not go with --batch"},
        {{"verify", "--batch"}, "option '--batch' needs a value"},
        {{"verify", "--progress"}, "--progress needs --batch FILE"},
        {{"verify", "--batch", "-", "--json"}, "--json does not go with --batch"},
    };
    for (const auto& [args, text] : cases) {
        const Outcome r = Tool(args, "");
        EXPECT_EQ(r.status, kUsage) << text;
        // The reason is followed by a pointer to the help text, and standard output stays empty,
        // so a reader of verdicts sees nothing.
        EXPECT_EQ(r.err, "velqor verify: " + text + "\ntry 'velqor verify --help'\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(CliBatch, VerifyBatch_UnreadableInputOrUnwritableOutput_Status4Or1WithTheReason) {
    // The path is named but not created, so opening it fails and the tool stops without a summary.
    const std::string missing = TempPath("missing");
    Outcome r = Tool({"verify", "--batch", missing}, "");
    EXPECT_EQ(r.status, kUnreadable);
    EXPECT_EQ(r.err, "velqor verify: cannot read " + missing + ": No such file or directory\n");

    // A directory can be opened, but reading from it fails. The error therefore comes after the
    // batch has begun, and a summary of zeros stands before it.
    const std::string dir = TempPath("dir");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    r = Tool({"verify", "--batch", dir}, "");
    ::rmdir(dir.c_str());
    EXPECT_EQ(r.status, kUnreadable);
    EXPECT_EQ(r.err,
              Summary(0, 0, 0, 0, 0) + "velqor verify: cannot read " + dir + ": Is a directory\n");

    const std::string input = ItemLine(test::MixedItems(1)[0].item);
    // Every write to /dev/full fails for want of space. Naming it as the output path also keeps
    // Tool from reading or removing it.
    r = Tool(
        {"verify", "--batch", "-"}, [&](int fd) { WriteAll(fd, input); }, "/dev/full");
    EXPECT_EQ(r.status, kFailed);
    // One line was fed, yet the summary says 0: a verdict that could not be written is not
    // counted.
    EXPECT_EQ(r.err, Summary(0, 0, 0, 0, 0) +
                         "velqor verify: cannot write standard output: No space left on device\n");
}

TEST(CliBatch, VerifyBatch_IdsEchoedHexMessagesAndPastedBlanks_JoinBack) {
    btc::PrivateAddr key = test::BatchKey(4);
    // A message that is not UTF-8 can only come in hexadecimal.
    const std::string binary("\xff\x00\xfe binary", 10);
    // The message was built with an explicit length of 10, since a plain C string would end at its
    // zero byte.
    const Result<std::string> signed_binary = velqor::SignMessage(binary, key.String());
    const Result<std::string> signed_text = velqor::SignMessage("text", key.String());
    ASSERT_TRUE(signed_binary && signed_text);
    const std::string address = key.BtcAddr.String();
    // Five lines: a message in hexadecimal; blanks and line ends around signature and address, as
    // pasting leaves them; a line of blanks; a signature over another message; and a missing
    // message. The \r, \n and \t inside the raw strings reach the tool as JSON escapes, whereas
    // those in ordinary strings are real characters.
    const std::string input = R"({"id":"a-1","message_hex":"ff00fe2062696e617279","signature":")" +
                              *signed_binary + R"(","address":")" + address + "\"}\n" +
                              R"({"message":"text","id":{"part":2,"row":[7]},"signature":" )" +
                              *signed_text + R"(\r\n","address":"\t)" + address + " \"}\n" +
                              "  \t\n" + R"({"id":3,"message":"other","signature":")" +
                              *signed_text + R"(","address":")" + address + "\"}\n" +
                              R"({"id":null,"signature":"s","address":"a"})" + "\n";
    const Outcome r = Tool({"verify", "--batch", "-", "--threads", "0"}, input);
    EXPECT_EQ(r.status, kOk);
    // The common end of both valid lines; the version, line number and id come before it.
    const std::string valid =
        R"("valid":true,"state":"valid","type":"P2PKH","format":"compact","lock_time":0,)"
        R"("sequence":0})";
    // Ids come back as the JSON they were, whether string, object, number or null, and even on the
    // malformed line. Number 3 is absent because that line was blank.
    EXPECT_EQ(r.out, R"({"v":2,"line":1,"id":"a-1",)" + valid + "\n" +
                         R"({"v":2,"line":2,"id":{"part":2,"row":[7]},)" + valid + "\n" +
                         R"({"v":2,"line":4,"id":3,"valid":false,"state":"invalid","error":"BAD )"
                         R"(signature for )" +
                         address + "\"}\n" +
                         R"({"v":2,"line":5,"id":null,"valid":false,"state":"malformed",)"
                         R"("error":"missing field \"message\""})"
                         "\n");
    EXPECT_EQ(r.err, Summary(4, 2, 1, 0, 1, 1));
}

TEST(CliBatch, VerifyBatch_Progress_ShownWithTheOptionWhileLinesArrive) {
    // One good line, fed three times with pauses between.
    const std::string line = ItemLine(test::MixedItems(1)[0].item);
    // Lines that come over more than a second, so that the progress is due.
    const Outcome r = Tool({"verify", "--batch", "-", "--progress"}, [&](int fd) {
        WriteAll(fd, line);
        ::usleep(1200 * 1000);
        WriteAll(fd, line);
        ::usleep(100 * 1000);
        WriteAll(fd, line);
    });
    EXPECT_EQ(r.status, kOk);
    EXPECT_EQ(r.out, Lines({Valid(), Valid(), Valid()}));
    // Not a terminal: whole lines, and no share of a pipe's unknown size.
    EXPECT_NE(r.err.find(" lines/s\n"), std::string::npos) << r.err;
    // The share needs a total size, which a pipe does not have.
    EXPECT_EQ(r.err.find("% read"), std::string::npos) << r.err;
    // The summary comes last, after any progress lines, and the verdicts on standard output are
    // not disturbed by them.
    EXPECT_TRUE(r.err.ends_with(Summary(3, 3, 0, 0, 0))) << r.err;
    // Without the option and off a terminal, the summary alone.
    EXPECT_EQ(Tool({"verify", "--batch", "-"}, line).err, Summary(1, 1, 0, 0, 0));
}

TEST(CliBatch, VerifyBatch_LinesFedOneByOne_EachVerdictWrittenBeforeTheNextLineComes) {
    // A block takes no more lines than have arrived, so a program that feeds
    // a line and waits for its verdict is answered.
    const std::vector<test::CheckedItem> items = test::MixedItems(3);
    // A named output file, so that the feeding function can read it while the tool is still
    // running.
    const std::string out = TempPath("fed");
    std::string expected;
    bool answered = true;
    const Outcome r = Tool(
        {"verify", "--batch", "-", "--threads", "4"},
        [&](int fd) {
            // The next line is held back until the verdict of this one shows up in the file. A
            // tool that waited for more input before answering would run into the timeout.
            for (std::size_t i = 0; i < items.size(); ++i) {
                WriteAll(fd, ItemLine(items[i].item));
                expected += VerdictLine(i + 1, "", items[i].expected);
                bool seen = false;
                // Up to 2000 waits of 10 ms, about 20 seconds a line, which leaves room for a slow
                // machine; the loop ends as soon as the verdict is there.
                for (int wait = 0; wait < 2000 && !seen; ++wait) {
                    // The whole file is compared, so a missing, partial or additional line does
                    // not count as an answer.
                    seen = Slurp(out) == expected;
                    if (!seen) ::usleep(10 * 1000);
                }
                // A miss is remembered and the feeding goes on, so the tool still gets all its
                // input and ends normally before the test fails.
                answered = answered && seen;
            }
        },
        out);
    EXPECT_EQ(r.status, kOk);
    EXPECT_TRUE(answered);
    EXPECT_EQ(Slurp(out), expected);
    ::unlink(out.c_str());
}

TEST(CliBatch, ProgressLine_RateAndTheShareReadWhenTheSizeIsKnown) {
    // 3000 lines in 1.5 seconds are 2000 a second, and 250 of 1000 bytes are 25%.
    EXPECT_EQ(ProgressLine(3000, 1.5, 250, 1000),
              "velqor verify: 3000 lines, 2000 lines/s, 25% read");
    // A size of 0 means that it is unknown, so no share is shown. The rate of 3.5 is printed as 3.
    EXPECT_EQ(ProgressLine(7, 2.0, 999, 0), "velqor verify: 7 lines, 3 lines/s");
    // A file that grew while read never shows more than all of it.
    EXPECT_EQ(ProgressLine(1, 1.0, 1500, 1000), "velqor verify: 1 lines, 1 lines/s, 100% read");
}

TEST(CliBatch, VerifyBatch_LargeInputThroughAPipe_RunsInBoundedMemory) {
    // 512 lines of half a mebibyte each: a quarter of a gibibyte in, read as it
    // comes, while the tool stays far below that.
    constexpr std::size_t kLines = 512;
    // 2^19 bytes; 512 such messages make 256 MiB of input.
    constexpr std::size_t kMessageBytes = std::size_t{1} << 19;
    // 64 MiB, a quarter of the input: a tool that held everything would go far beyond it.
    constexpr long kPeakLimitKib = 64 * 1024;
    btc::PrivateAddr key = test::BatchKey(2);
    const std::string message(kMessageBytes, 'm');
    const Result<std::string> signature = velqor::SignMessage(message, key.String());
    ASSERT_TRUE(signature);
    const std::string line = ItemLine({message, *signature, key.BtcAddr.String()});
    // The last argument shrinks the sanitizer's quarantine, whose freed blocks would otherwise
    // count towards the peak.
    const Outcome r = Tool(
        {"verify", "--batch", "-", "--threads", "4"},
        [&](int fd) {
            for (std::size_t i = 0; i < kLines; ++i) WriteAll(fd, line);
        },
        "", true);
    EXPECT_EQ(r.status, kOk);
    EXPECT_EQ(r.out, Lines(std::vector<Verdict>(kLines, Valid())));
    EXPECT_EQ(r.err, Summary(kLines, kLines, 0, 0, 0));
    // Keeps the test meaningful if its sizes are changed: the input must exceed four times the
    // limit. The messages alone give exactly 262144 KiB, which is 4 * 65536; the JSON around them
    // takes the input above that.
    EXPECT_GT(static_cast<long>(kLines * line.size() / 1024), 4 * kPeakLimitKib);
    EXPECT_LT(r.peak_rss_kib, kPeakLimitKib);
}

TEST(CliBatch, VerifyBatch_UnderAMemoryLimit_EveryVerdictOrOutOfMemoryAfterWholeLines) {
    if (!test::kCanCapMemory) GTEST_SKIP() << "no address-space limit under the sanitizers";
    // Lines of half a mebibyte among short ones, so that the memory needed
    // grows with the threads and the limits below cut runs short at
    // different places: in reading, parsing, verifying or writing.
    constexpr std::size_t kPairs = 24;
    btc::PrivateAddr key = test::BatchKey(3);
    const std::string big(std::size_t{1} << 19, 'b');
    const Result<std::string> signature = velqor::SignMessage(big, key.String());
    ASSERT_TRUE(signature);
    const std::vector<test::CheckedItem> small = test::MixedItems(kPairs);
    std::string input;
    std::string expected;
    // Each round adds a big and a small line, numbered 2i + 1 and 2i + 2, and the expected
    // verdicts grow in the same order.
    for (std::size_t i = 0; i < kPairs; ++i) {
        input += ItemLine({big, *signature, key.BtcAddr.String()});
        expected += VerdictLine(2 * i + 1, "", Valid());
        input += ItemLine(small[i].item);
        expected += VerdictLine(2 * i + 2, "", small[i].expected);
    }
    const std::string file = TempPath("memory-limit");
    std::ofstream(file, std::ios::binary) << input;
    int out_of_memory = 0;
    // Four thread counts, five limits and two rounds make 40 runs. The rounds repeat the same
    // settings because thread timing can change where memory runs out.
    for (const unsigned threads : {1u, 2u, 4u, 8u}) {
        for (const rlim_t mib : {24u, 32u, 48u, 64u, 96u}) {
            for (int round = 0; round < 2; ++round) {
                // The input is a file, so nothing is fed to the pipe. The limit is turned from MiB
                // into bytes.
                const Outcome r = Tool(
                    {"verify", "--batch", file, "--threads", std::to_string(threads)}, [](int) {},
                    "", false, mib << 20);
                const std::string run =
                    std::to_string(threads) + " threads, " + std::to_string(mib) + " MiB";
                // A run that claims success must have every verdict; a shortened output with
                // status 0 would fail here.
                if (r.status == kOk) {
                    EXPECT_EQ(r.out, expected) << run;
                    continue;
                }
                // Running out of memory must end in an orderly exit. A crash or the one-minute
                // alarm gives a status above 128 and stops the test.
                ASSERT_EQ(r.status, kFailed) << run << ": " << r.err;
                ++out_of_memory;
                EXPECT_TRUE(r.err.ends_with("velqor verify: out of memory\n")) << run << r.err;
                // Whole lines in order, as many as the summary counts.
                EXPECT_TRUE(expected.starts_with(r.out)) << run;
                EXPECT_TRUE(r.out.empty() || r.out.back() == '\n') << run;
                // The verdicts written are counted by their line feeds and compared with the
                // summary, so the user can tell how far the batch got.
                const auto lines = std::count(r.out.begin(), r.out.end(), '\n');
                EXPECT_NE(r.err.find("velqor verify: lines " + std::to_string(lines) + ", "),
                          std::string::npos)
                    << run << ": " << r.err;
            }
        }
    }
    // Without this check the test would pass even if every run had enough memory and the failure
    // path was not reached at all.
    EXPECT_GT(out_of_memory, 0) << "no limit was tight enough to run out of memory";
    ::unlink(file.c_str());
}

}  // namespace
}  // namespace cli
