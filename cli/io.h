#pragma once

// How the tool reads its inputs and writes its outputs. The private key is
// read unbuffered into memory that is wiped; a message file is mapped, not
// copied; text that came from outside is escaped before it reaches a terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace cli {

// Overwrites memory that held a secret, in a way the compiler keeps.
void Wipe(void* data, std::size_t size);
void Wipe(std::string& s);

// A growing text for secrets: every block it leaves behind, and its last one,
// is wiped before it is freed.
class SecretText {
public:
    SecretText() = default;
    ~SecretText();
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    void Append(std::string_view text);
    void Push(char c);
    std::string_view View() const { return {data_, size_}; }
    // Room for `capacity` bytes in all, so that Buffer() may be written to
    // that far; Resize then sets the size (at most the capacity).
    void Reserve(std::size_t capacity);
    char* Buffer() { return data_; }
    void Resize(std::size_t size);

private:
    void Release();

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The longest key line read, its line end not counted: a WIF text is at most
// 52 characters, a record around it a few more.
inline constexpr std::size_t kMaxKeyLine = 1024;

// The first line of fd, without its line feed, into memory that is wiped; no
// stream buffer ever holds it. A regular file is read in blocks; anything
// else one byte at a time, so that nothing past the line is taken from it.
// When fd is a terminal, `prompt` goes to standard error and the terminal
// does not echo while the line is typed. A line longer than kMaxKeyLine is
// refused. `name` names fd in errors. Throws Failure.
SecretText ReadKeyLine(int fd, const std::string& name, std::string_view prompt);

// The key within its line: the WIF text alone, the "Private: WIF" line of
// `velqor generate`, or a wallet's "TYPE:WIF" export; blanks and a carriage
// return around it dropped. `type` is the TYPE of the last form, else empty.
struct KeyRecord {
    std::string_view wif;
    std::string_view type;
};
KeyRecord ParseKeyLine(std::string_view line);

// The text without the blanks (space, tab, carriage return, line feed) that a
// paste adds around it.
std::string_view Trim(std::string_view text);

// The bytes of a message: a text of the command line, a file mapped into
// memory, or what a stream gave until its end, read once.
class Message {
public:
    explicit Message(std::string_view text)
        : text_(text), data_(text_.data()), size_(text_.size()) {}
    // What fd holds from its offset to its end, read into memory of its own
    // (never mapped: a file cut short while mapped would end the program with
    // a signal). A regular file whose size changes while it is read is
    // refused. When fd is a terminal, `prompt` goes to standard error first.
    // `name` names fd in errors. Throws Failure, and std::bad_alloc when
    // memory runs out.
    static Message Read(int fd, const std::string& name, std::string_view prompt = {});
    // The file at `path`; "-" is standard input.
    static Message FromFile(const std::string& path, std::string_view prompt = {});

    ~Message();
    Message(Message&& other) noexcept;
    Message& operator=(Message&&) = delete;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    std::string_view View() const { return {data_, size_}; }
    // Removes every carriage return.
    void RemoveCarriageReturns();

private:
    Message() = default;

    std::string text_;  // a text of the command line
    char* data_ = nullptr;
    std::size_t size_ = 0;
    void* map_ = nullptr;  // the anonymous mapping that holds data_, if any
    std::size_t map_size_ = 0;
};

// `text` as it may be shown on a terminal: control characters (C0, DEL, C1),
// bytes that are not UTF-8 and the backslash appear as escapes ("\x1b", "\\"),
// and so do the invisible format characters (bidirectional controls such as
// U+202E, zero-width characters, the line and paragraph separators) as
// "\u202e", so that untrusted input cannot move the cursor, recolour the
// screen or make a text read in another order than its bytes.
std::string Printable(std::string_view text);

// Writes all of `text` to standard output with write(2), with no stream
// buffer in between; throws Failure when it cannot.
void WriteOut(std::string_view text);
// Writes all of `text` to standard error, as far as it goes.
void WriteErr(std::string_view text);

}  // namespace cli
