/*
 * Moves keys, messages and output between file descriptors and memory, and makes text fit to show
 * on a terminal. Key lines are read into SecretText, which wipes its block before freeing it, with
 * the terminal's echo off while a person types. Messages are read whole into an anonymous mapping
 * that Message owns and unmaps. Read errors leave as a Failure with the unreadable status. EchoOff
 * and the signal handler share echo_state, which has room for one terminal, so only one EchoOff
 * may be in force at a time.
 */
#include "cli/io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <utility>

#include "cli/command.h"
#include "velqor/result.h"

namespace cli {

namespace {

// The error number comes as an argument, so errno is copied before the text is built, whose
// allocations could change it.
[[noreturn]] void ReadFailure(const std::string& name, int error) {
    throw Failure{"cannot read " + Named(name) + ": " + std::strerror(error), kExitUnreadable};
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A failed fstat counts as not regular, which makes ReadKeyLine take the cautious way of one byte
// at a time.
bool IsRegular(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// The terminal's settings while echo is off, so that a signal that ends the
// program can put them back first.
struct {
    // Tells the handler that fd and saved are filled. It is set after them and cleared only once
    // the settings are back.
    volatile std::sig_atomic_t active = 0;
    int fd = -1;
    termios saved{};
} echo_state;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Puts the echo back, then raises the same signal again under its default action, so that the
// parent process sees the program end by that signal. The signal is blocked while its handler
// runs, so it takes effect on return.
extern "C" void RestoreEchoAndDie(int signal) {
    if (echo_state.active != 0) ::tcsetattr(echo_state.fd, TCSANOW, &echo_state.saved);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Turns the terminal's echo off for its lifetime; does nothing when fd is not
// a terminal whose echo is on.
class EchoOff {
public:
    explicit EchoOff(int fd) {
        termios settings{};
        // ReadKeyLine passes -1 for input that is no terminal; tcgetattr then fails and the object
        // stays idle.
        if (::tcgetattr(fd, &settings) != 0 || (settings.c_lflag & ECHO) == 0) return;
        echo_state.fd = fd;
        echo_state.saved = settings;
        struct sigaction restore {};
        restore.sa_handler = RestoreEchoAndDie;
        sigemptyset(&restore.sa_mask);
        // The handlers go in and active is set before the echo is turned off, so that no ending
        // signal can find the echo off without a handler ready to restore it.
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            ::sigaction(kEndingSignals[i], &restore, &previous_[i]);
        echo_state.active = 1;
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // When the echo cannot be turned off, Restore takes the handlers out again and clears
        // active, so on_ stays false and the destructor does nothing.
        if (::tcsetattr(fd, TCSANOW, &settings) != 0) Restore();
        on_ = echo_state.active != 0;
    }
    ~EchoOff() {
        if (on_) Restore();
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    bool on() const { return on_; }

private:
    // Runs in the reverse order of the constructor: the settings first, the previous handlers
    // last, so that a signal arriving in between still leaves the echo on.
    void Restore() {
        ::tcsetattr(echo_state.fd, TCSANOW, &echo_state.saved);
        echo_state.active = 0;
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }

    bool on_ = false;
    struct sigaction previous_[std::size(kEndingSignals)]{};
};

std::size_t PageSize() {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

// The invisible characters of Unicode's format category (Cf) and the line and
// paragraph separators: they change how a text is laid out or read (U+202E
// turns what follows around) without showing themselves.
bool IsFormatCharacter(std::uint32_t c) {
    constexpr struct {
        std::uint32_t first, last;
    } kRanges[] = {
        {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},
        {0x070f, 0x070f},   {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x180e, 0x180e},
        {0x200b, 0x200f},   {0x2028, 0x202e},   {0x2060, 0x2064},   {0x2066, 0x206f},
        {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd}, {0x110cd, 0x110cd},
        {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
        {0xe0020, 0xe007f},
    };
    for (const auto& r : kRanges)
        if (c >= r.first && c <= r.last) return true;
    return false;
}

// write may take only part of the text, so the rest is tried again until none is left. A result of
// 0 is reported as EIO, since errno says nothing then and the loop would not advance. On success
// failed and error are left untouched; the caller sets them beforehand.
void WriteAll(int fd, std::string_view text, bool& failed, int& error) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = true;
            error = n < 0 ? errno : EIO;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

// explicit_bzero is used because a plain memset before a free may be optimised away. A SecretText
// without a block passes null here.
void Wipe(void* data, std::size_t size) {
    if (data != nullptr) ::explicit_bzero(data, size);
}

void Wipe(std::string& s) {
    // The zeroing comes before clear(), which sets the length to 0 and would leave no size to wipe
    // by.
    Wipe(s.data(), s.size());
    s.clear();
}

SecretText::~SecretText() {
    Release();
}

// The source is left with no block, so its destructor has nothing to wipe or free.
SecretText::SecretText(SecretText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    // Without this test a move onto itself would release the text it is meant to keep.
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void SecretText::Release() {
    // The whole capacity is wiped, not just size_ bytes: ReadKeyLine fills the buffer before it
    // calls Resize, so a read error leaves key bytes behind while size_ is still 0.
    Wipe(data_, capacity_);
    delete[] data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
}

void SecretText::Append(std::string_view text) {
    // Comparing with the room left avoids a sum that could overflow. Growth at least doubles: one
    // byte added to a full block of 128 reserves 256. The text must not lie in this object's own
    // block, which Reserve frees before the copy.
    if (capacity_ - size_ < text.size()) {
        Reserve(std::max({capacity_ * 2, size_ + text.size(), std::size_t{128}}));
    }
    if (!text.empty()) std::memcpy(data_ + size_, text.data(), text.size());
    size_ += text.size();
}

void SecretText::Reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    // A fresh block, never realloc: the old one is wiped before it goes.
    char* grown = new char[capacity];
    // Only size_ bytes move over, so bytes written through Buffer() are lost here unless Resize
    // has counted them.
    if (size_ != 0) std::memcpy(grown, data_, size_);
    Wipe(data_, capacity_);
    delete[] data_;
    data_ = grown;
    capacity_ = capacity;
}

// Sets the length only and never allocates, so Reserve has to come first; a size beyond the block
// ends in Fatal.
void SecretText::Resize(std::size_t size) {
    if (size > capacity_) velqor::Fatal("SecretText::Resize beyond the capacity");
    size_ = size;
}

void SecretText::Push(char c) {
    Append(std::string_view(&c, 1));
}

SecretText ReadKeyLine(int fd, const std::string& name, std::string_view prompt) {
    const bool terminal = ::isatty(fd) == 1;
    // Declared before the prompt is written, so that nothing typed in answer is echoed. Its
    // destructor restores the echo on a throw as well.
    const EchoOff echo_off(terminal ? fd : -1);
    if (terminal) WriteErr(prompt);
    // One byte more than the longest line, so that a longer one shows.
    SecretText line;
    line.Reserve(kMaxKeyLine + 1);
    char* const buffer = line.Buffer();
    // A pipe or terminal is read byte by byte, so that whatever follows the line feed stays there
    // for the next reader. A regular file is read in larger steps.
    const std::size_t step = IsRegular(fd) ? kMaxKeyLine + 1 : 1;
    std::size_t size = 0;
    bool ended = false;
    while (!ended && size <= kMaxKeyLine) {
        const ssize_t n = ::read(fd, buffer + size, std::min(step, kMaxKeyLine + 1 - size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ReadFailure(name, errno);
        // The end of input closes the line as a line feed does; empty input gives an empty text,
        // not an error.
        if (n == 0) break;
        const void* lf = std::memchr(buffer + size, '\n', static_cast<std::size_t>(n));
        // The line feed is left out of the size: "ab\n" gives 2. A line of exactly kMaxKeyLine
        // bytes passes, since the extra byte of room holds its line feed.
        size = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - buffer)
                             : size + static_cast<std::size_t>(n);
        ended = lf != nullptr;
    }
    // The line feed typed at the end was not echoed.
    if (echo_off.on()) WriteErr("\n");
    if (size > kMaxKeyLine)
        throw Failure{"the key line of " + Named(name) + " is longer than " +
                          std::to_string(kMaxKeyLine) + " bytes",
                      kExitUnreadable};
    line.Resize(size);
    return line;
}

// The result is a view into the caller's text, which must outlive it.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

KeyRecord ParseKeyLine(std::string_view line) {
    std::string_view text = Trim(line);
    constexpr std::string_view kLabel = "Private:";
    if (text.starts_with(kLabel)) return {Trim(text.substr(kLabel.size())), {}};
    // A WIF text has no ':' of its own.
    const std::size_t colon = text.find(':');
    if (colon == text.npos) return {text, {}};
    // The key comes first and the type second: " p2wpkh:K1 " gives "K1" and "p2wpkh". The type
    // stays empty for a "Private:" line or a bare key.
    return {Trim(text.substr(colon + 1)), Trim(text.substr(0, colon))};
}

Message Message::Read(int fd, const std::string& name, std::string_view prompt) {
    Message m;
    struct stat info {};
    if (::fstat(fd, &info) != 0) ReadFailure(name, errno);
    if (::isatty(fd) == 1) WriteErr(prompt);
    // A regular file is read to the size it has now, and one byte more shows
    // that it grew; files of /proc say 0 and are read like a pipe.
    const off_t offset = S_ISREG(info.st_mode) && info.st_size > 0 ? ::lseek(fd, 0, SEEK_CUR) : -1;
    // The current offset counts, so input already partly read is taken from there on. Where the
    // size is 0 or the input cannot seek, the buffer grows instead.
    const bool sized = offset >= 0;
    if (sized && offset >= info.st_size) return m;  // nothing left after the offset
    const std::size_t expected = sized ? static_cast<std::size_t>(info.st_size - offset) : 0;

    // An anonymous mapping that grows in place where it can (mremap), so that
    // no second copy of what was read is made on the way.
    const std::size_t page = PageSize();
    // Rounded up to whole pages with the extra byte included. With pages of 4096, 4095 bytes
    // expected take one page and 4096 take two, so a sized buffer fills up only when the file has
    // grown.
    std::size_t capacity = sized ? (expected + 1 + page - 1) / page * page : std::size_t{1} << 16;
    void* buffer =
        ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (buffer == MAP_FAILED) throw std::bad_alloc();
    // From here on m owns the mapping, so a throw below unmaps it through the destructor.
    m.map_ = buffer;
    m.map_size_ = capacity;
    m.data_ = static_cast<char*>(buffer);
    for (;;) {
        if (m.size_ == capacity) {
            if (sized) break;  // it grew; no need to read the rest
            void* grown = ::mremap(m.map_, capacity, capacity * 2, MREMAP_MAYMOVE);
            // A failed mremap leaves the old mapping as it was, and m still holds its address and
            // size, so it is released correctly.
            if (grown == MAP_FAILED) throw std::bad_alloc();
            capacity *= 2;
            m.map_ = grown;
            m.map_size_ = capacity;
            m.data_ = static_cast<char*>(grown);
        }
        const ssize_t n = ::read(fd, m.data_ + m.size_, capacity - m.size_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ReadFailure(name, errno);
        if (n == 0) break;
        m.size_ += static_cast<std::size_t>(n);
    }
    // Catches a file that shrank as well as one that grew: 10 bytes expected and 7 read gives "(10
    // bytes, then 7)".
    if (sized && m.size_ != expected)
        throw Failure{Named(name) + " changed while it was read (" + std::to_string(expected) +
                          " bytes, then " +
                          (m.size_ > expected ? "more" : std::to_string(m.size_)) + ")",
                      kExitUnreadable};
    return m;
}

Message Message::FromFile(const std::string& path, std::string_view prompt) {
    if (path == "-") return Read(STDIN_FILENO, "standard input", prompt);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ReadFailure(path, errno);
    // The descriptor opened here is closed on success and on a throw. Standard input, handled
    // above, stays open.
    try {
        Message m = Read(fd, path);
        ::close(fd);
        return m;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

Message::~Message() {
    if (map_ != nullptr) ::munmap(map_, map_size_);
}

// Moving a short string can copy its characters to a new address, so data_ is taken from the new
// text_ unless a mapping holds the bytes. That test needs other.map_ before the exchange clears
// it, so data_ must be declared before map_, and after text_.
Message::Message(Message&& other) noexcept
    : text_(std::move(other.text_)),
      data_(other.map_ != nullptr ? other.data_ : text_.data()),
      size_(std::exchange(other.size_, 0)),
      map_(std::exchange(other.map_, nullptr)),
      map_size_(std::exchange(other.map_size_, 0)) {
    other.data_ = nullptr;
}

void Message::RemoveCarriageReturns() {
    // A text of the command line is held in text_, read input in a writable mapping.
    char* const end = data_ + size_;
    // Closes the gaps in place, so "a\r\nb" shrinks from 4 bytes to 3. map_size_ keeps its value,
    // as munmap needs the full length.
    size_ = static_cast<std::size_t>(std::remove(data_, end, '\r') - data_);
}

std::string Printable(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](unsigned char b) {
        out += "\\x";
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    };
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = byte(i);
        // A backslash is doubled, so that the four typed characters \x1b cannot be confused with
        // the escape written for the byte 0x1b.
        if (b == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7f) {
                escape(b);
            } else {
                out += static_cast<char>(b);
            }
            ++i;
            continue;
        }
        // A UTF-8 sequence: its length from the lead byte, then its code point,
        // which must be the shortest form, not a surrogate, at most U+10FFFF,
        // and not a C1 control (U+0080 to U+009F).
        const std::size_t length = b >= 0xc2 && b <= 0xdf   ? 2
                                   : b >= 0xe0 && b <= 0xef ? 3
                                   : b >= 0xf0 && b <= 0xf4 ? 4
                                                            : 0;
        // Stray continuation bytes and impossible lead bytes have length 0; a sequence cut off by
        // the end of the text is invalid too.
        bool valid = length != 0 && i + length <= text.size();
        // The lead byte gives its low bits and each further byte six more: e2 82 ac goes from 0x2
        // to 0x82 to 0x20ac.
        std::uint32_t code = length == 2 ? b & 0x1fu : length == 3 ? b & 0x0fu : b & 0x07u;
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (byte(i + k) & 0xc0) == 0x80;
            code = code << 6 | (byte(i + k) & 0x3fu);
        }
        // The smallest code point by sequence length. It refuses longer spellings of a character,
        // such as e0 80 80 for 0.
        constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= kShortest[length] && code <= 0x10ffff &&
                !(code >= 0xd800 && code <= 0xdfff) && !(code >= 0x80 && code <= 0x9f);
        if (!valid) {
            // Only the lead byte is escaped and reading resumes right after it, so c3 41 becomes
            // \xc3 followed by A.
            escape(b);
            ++i;
            continue;
        }
        if (IsFormatCharacter(code)) {
            out += code > 0xffff ? "\\U" : "\\u";
            for (int shift = code > 0xffff ? 28 : 12; shift >= 0; shift -= 4)
                out += kDigits[(code >> shift) & 15];
            i += length;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

void WriteOut(std::string_view text) {
    bool failed = false;
    int error = 0;
    WriteAll(STDOUT_FILENO, text, failed, error);
    if (failed) throw Failure{std::string("cannot write standard output: ") + std::strerror(error)};
}

// Never throws on a failed write: the result is dropped, so a closed standard error does not stop
// the work.
void WriteErr(std::string_view text) {
    bool failed = false;
    int error = 0;
    WriteAll(STDERR_FILENO, text, failed, error);
}

}  // namespace cli
