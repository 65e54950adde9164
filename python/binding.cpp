// velqor._velqor: the library's verification, signing and keys for Python.
//
// The enums and exceptions are Python classes of velqor._types, looked up once
// at import; the states and the names in results are the tool's
// (cli/outcome.h, cli/jsonl.h), so a result from Python and a verdict of
// `velqor verify` never disagree. Checks run with the GIL released.

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cli/batch.h"
#include "cli/io.h"
#include "cli/jsonl.h"
#include "cli/outcome.h"
#include "velqor/batch.h"
#include "velqor/keys.h"
#include "velqor/secret.h"
#include "velqor/velqor.h"
#include "velqor/version.h"

namespace py = pybind11;

namespace {

using velqor::AddressType;
using velqor::ErrorKind;
using velqor::MessageCheck;
using velqor::Network;
using velqor::SignatureFormat;
using velqor::Verdict;

// The C++ enums in their order, which the Python members are indexed by.
constexpr std::array kTypes = {AddressType::P2PKH, AddressType::P2SH_P2WPKH, AddressType::P2WPKH,
                               AddressType::P2TR,  AddressType::P2SH,        AddressType::P2WSH};
constexpr std::array kFormats = {SignatureFormat::Compact, SignatureFormat::Bip322Simple,
                                 SignatureFormat::Bip322Full, SignatureFormat::Bip322ProofOfFunds};
constexpr std::array kStates = {cli::State::kValid, cli::State::kInvalid, cli::State::kInconclusive,
                                cli::State::kMalformed};
constexpr std::array kNetworks = {Network::Main, Network::Test};
constexpr std::array<std::string_view, kNetworks.size()> kNetworkNames = {"main", "test"};

template <typename E, std::size_t N>
std::size_t IndexOf(const std::array<E, N>& all, E value) {
    std::size_t i = 0;
    while (i < N && all[i] != value) ++i;
    return i;
}

// The objects of velqor._types the module hands out or raises, so that an
// enum member in a result is a reference taken, not a lookup by value.
struct PyTypes {
    py::object address_type, signature_format, network;
    std::array<py::object, kTypes.size()> types;
    std::array<py::object, kFormats.size()> formats;
    std::array<py::object, kStates.size()> states;
    std::array<py::object, kNetworks.size()> networks;
    py::object error, invalid, inconclusive, malformed, unsupported;
};
// Made at import and never freed: Python objects must not be released after
// the interpreter has ended, which is when a static would be destroyed.
PyTypes* types = nullptr;

void LoadTypes() {
    const py::module_ m = py::module_::import("velqor._types");
    auto t = std::make_unique<PyTypes>();
    t->address_type = m.attr("AddressType");
    t->signature_format = m.attr("SignatureFormat");
    t->network = m.attr("Network");
    // Each member by the name the C++ side gives it, so the two lists cannot
    // drift apart unnoticed: a missing member fails the import.
    for (std::size_t i = 0; i < kTypes.size(); ++i)
        t->types[i] = t->address_type(std::string(velqor::AddressTypeName(kTypes[i])));
    for (std::size_t i = 0; i < kFormats.size(); ++i)
        t->formats[i] = t->signature_format(std::string(velqor::SignatureFormatName(kFormats[i])));
    for (std::size_t i = 0; i < kStates.size(); ++i)
        t->states[i] = m.attr("State")(std::string(cli::StateName(kStates[i])));
    for (std::size_t i = 0; i < kNetworks.size(); ++i)
        t->networks[i] = t->network(std::string(kNetworkNames[i]));
    t->error = m.attr("Error");
    t->invalid = m.attr("InvalidSignature");
    t->inconclusive = m.attr("Inconclusive");
    t->malformed = m.attr("MalformedInput");
    t->unsupported = m.attr("Unsupported");
    types = t.release();
}

// A library text as a str. Its texts are UTF-8, since the inputs from here
// are; a stray byte would become U+FFFD rather than an exception of its own.
py::str Str(std::string_view text) {
    PyObject* s =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// Raises the exception of an error's kind, with `result` as its result.
[[noreturn]] void Raise(const py::object& cls, std::string_view message,
                        py::object result = py::none()) {
    const py::object exception = cls(Str(message), std::move(result));
    PyErr_SetObject(cls.ptr(), exception.ptr());
    throw py::error_already_set();
}

const py::object& ExceptionOf(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Malformed:
            return types->malformed;
        case ErrorKind::Invalid:
            return types->invalid;
        case ErrorKind::Inconclusive:
            return types->inconclusive;
        case ErrorKind::Unsupported:
            return types->unsupported;
        case ErrorKind::Failed:
            return types->error;
    }
    velqor::Fatal("ExceptionOf: error kind out of range");
}

// What a text argument held.
enum class Text { kRead, kWrongType, kNotUtf8 };

// The bytes of a str (its UTF-8 form, which the str keeps) or of a bytes
// object, without copying them; both are immutable, so the view stays good
// while the GIL is released and the object is referenced.
Text ViewOf(py::handle h, std::string_view& out) {
    PyObject* o = h.ptr();
    if (PyUnicode_Check(o)) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(o, &size);
        if (data == nullptr) {
            // A lone surrogate has no UTF-8 form.
            PyErr_Clear();
            return Text::kNotUtf8;
        }
        out = {data, static_cast<std::size_t>(size)};
        return Text::kRead;
    }
    if (PyBytes_Check(o)) {
        out = {PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o))};
        return Text::kRead;
    }
    return Text::kWrongType;
}

std::string TypeName(py::handle h) {
    return Py_TYPE(h.ptr())->tp_name;
}

// A text argument of a function; a TypeError for another type.
std::string_view ArgText(py::handle h, const char* function, const char* name) {
    std::string_view out;
    switch (ViewOf(h, out)) {
        case Text::kRead:
            return out;
        case Text::kWrongType:
            throw py::type_error(std::string(function) + ": " + name +
                                 " must be str or bytes, not " + TypeName(h));
        case Text::kNotUtf8:
            Raise(types->malformed, std::string(name) + " is not UTF-8 text (a lone surrogate)");
    }
    velqor::Fatal("ArgText: text state out of range");
}

// The result of one check, as the tool reports it.
struct CheckResult {
    Verdict verdict;
    cli::State state;

    explicit CheckResult(Verdict v)
        : verdict(std::move(v)), state(cli::StateOf(verdict.check, verdict.malformed)) {}

    bool valid() const { return verdict.valid(); }
    const MessageCheck* check() const { return valid() ? &*verdict.check : nullptr; }
};

CheckResult Malformed(std::string text) {
    return CheckResult(
        Verdict{.check = velqor::Error(ErrorKind::Malformed, std::move(text)), .malformed = true});
}

py::object TypeOf(const CheckResult& r) {
    return r.valid() ? types->types[IndexOf(kTypes, r.check()->type)] : py::none();
}
py::object FormatOf(const CheckResult& r) {
    return r.valid() ? types->formats[IndexOf(kFormats, r.check()->format)] : py::none();
}
py::object StateOf(const CheckResult& r) {
    return types->states[IndexOf(kStates, r.state)];
}
py::object ErrorOf(const CheckResult& r) {
    return r.valid() ? py::object(py::none()) : py::object(Str(r.verdict.check.error().message()));
}
py::object LockTimeOf(const CheckResult& r) {
    return r.valid() ? py::object(py::int_(r.check()->lock_time)) : py::object(py::none());
}
py::object SequenceOf(const CheckResult& r) {
    return r.valid() ? py::object(py::int_(r.check()->sequence)) : py::object(py::none());
}

py::tuple FundsOf(const CheckResult& r) {
    if (!r.valid()) return py::tuple();
    const auto& funds = r.check()->funds;
    py::tuple out(funds.size());
    for (std::size_t i = 0; i < funds.size(); ++i)
        out[i] = py::make_tuple(funds[i].txid, funds[i].index, funds[i].amount);
    return out;
}

// The fields and values of `velqor verify --json`, in its order.
py::dict AsDict(const CheckResult& r) {
    py::dict d;
    d["valid"] = py::bool_(r.valid());
    d["state"] = py::str(std::string(cli::StateName(r.state)));
    if (const MessageCheck* c = r.check()) {
        d["type"] = py::str(std::string(velqor::AddressTypeName(c->type)));
        d["format"] = py::str(std::string(velqor::SignatureFormatName(c->format)));
        d["lock_time"] = py::int_(c->lock_time);
        d["sequence"] = py::int_(c->sequence);
    } else {
        d["error"] = Str(r.verdict.check.error().message());
    }
    return d;
}

std::string AsJson(const CheckResult& r) {
    std::string out = "{";
    cli::AppendCheck(out, r.verdict.check, r.verdict.malformed);
    out += '}';
    return out;
}

std::string Repr(const CheckResult& r) {
    std::string out = "velqor.Result(state=State.";
    std::string state(cli::StateName(r.state));
    for (char& c : state) c = static_cast<char>(c - 'a' + 'A');
    out += state;
    if (const MessageCheck* c = r.check()) {
        out += ", type=" + py::str(TypeOf(r)).cast<std::string>();
        out += ", format=" + py::str(FormatOf(r)).cast<std::string>();
        out += ", lock_time=" + std::to_string(c->lock_time);
        out += ", sequence=" + std::to_string(c->sequence);
    } else {
        out += ", error=" + py::repr(ErrorOf(r)).cast<std::string>();
    }
    return out + ")";
}

// Pickled as the check itself, so that results cross processes (a cluster's
// workers hand them back) and compare equal on the other side.
py::tuple GetState(const CheckResult& r) {
    if (const MessageCheck* c = r.check()) {
        py::list funds;
        for (const auto& f : c->funds) funds.append(py::make_tuple(f.txid, f.index, f.amount));
        return py::make_tuple(true, static_cast<int>(IndexOf(kTypes, c->type)),
                              static_cast<int>(IndexOf(kFormats, c->format)), c->lock_time,
                              c->sequence, funds);
    }
    const velqor::Error& e = r.verdict.check.error();
    return py::make_tuple(false, py::bytes(e.message()), static_cast<int>(e.kind()),
                          r.verdict.malformed);
}

CheckResult SetState(const py::tuple& t) {
    const auto bad = [] { return py::value_error("velqor.Result: not a pickled result"); };
    if (t.size() == 0) throw bad();
    if (t[0].cast<bool>()) {
        if (t.size() != 6) throw bad();
        const auto type = t[1].cast<std::size_t>();
        const auto format = t[2].cast<std::size_t>();
        if (type >= kTypes.size() || format >= kFormats.size()) throw bad();
        MessageCheck c{.type = kTypes[type],
                       .format = kFormats[format],
                       .lock_time = t[3].cast<std::uint32_t>(),
                       .sequence = t[4].cast<std::uint32_t>()};
        for (const py::handle f : t[5].cast<py::list>()) {
            const auto o = f.cast<py::tuple>();
            c.funds.push_back(
                {o[0].cast<std::string>(), o[1].cast<std::uint32_t>(), o[2].cast<std::uint64_t>()});
        }
        return CheckResult(Verdict{.check = std::move(c)});
    }
    if (t.size() != 4) throw bad();
    const auto kind = t[2].cast<int>();
    if (kind < 0 || kind > static_cast<int>(ErrorKind::Failed)) throw bad();
    return CheckResult(
        Verdict{.check = velqor::Error(static_cast<ErrorKind>(kind), t[1].cast<std::string>()),
                .malformed = t[3].cast<bool>()});
}

py::object RaiseForState(py::object self) {
    const auto& r = self.cast<const CheckResult&>();
    if (r.valid()) return self;
    const std::string& message = r.verdict.check.error().message();
    switch (r.state) {
        case cli::State::kValid:
            break;
        case cli::State::kInvalid:
            Raise(types->invalid, message, self);
        case cli::State::kInconclusive:
            Raise(types->inconclusive, message, self);
        case cli::State::kMalformed:
            Raise(types->malformed, message, self);
    }
    velqor::Fatal("RaiseForState: state out of range");
}

CheckResult VerifyMessage(py::handle message, py::handle signature, py::handle address) {
    constexpr const char* kName = "verify_message";
    std::string_view m, s, a;
    // A str with no UTF-8 form cannot be what was signed: malformed, not raised.
    for (const auto& [h, out, name] :
         {std::tuple{message, &m, "message"}, std::tuple{signature, &s, "signature"},
          std::tuple{address, &a, "address"}}) {
        switch (ViewOf(h, *out)) {
            case Text::kRead:
                break;
            case Text::kWrongType:
                throw py::type_error(std::string(kName) + ": " + name +
                                     " must be str or bytes, not " + TypeName(h));
            case Text::kNotUtf8:
                return Malformed(std::string("the ") + name +
                                 " is not UTF-8 text (a lone surrogate)");
        }
    }
    // What a paste adds around them, as the tool drops it; never the message's.
    s = cli::Trim(s);
    a = cli::Trim(a);
    velqor::Result<MessageCheck> check = velqor::Error("not checked");
    {
        py::gil_scoped_release nogil;
        check = velqor::VerifyMessage(m, s, a);
    }
    return CheckResult(Verdict{.check = std::move(check)});
}

// The field names of an item, as the tool's batch lines name them.
constexpr std::array<const char*, 3> kFields = {"message", "signature", "address"};
constexpr const char* kMessageHex = "message_hex";

std::string Quoted(std::string_view name) {
    return "\"" + std::string(name) + "\"";
}

// One field of an item into *out; an error text for a value that is not one.
std::optional<std::string> FieldText(py::handle value, const char* name, std::string& out) {
    std::string_view view;
    switch (ViewOf(value, view)) {
        case Text::kRead:
            out.assign(view);
            return std::nullopt;
        case Text::kWrongType:
            return "field " + Quoted(name) + " is not a string";
        case Text::kNotUtf8:
            return "field " + Quoted(name) + " is not UTF-8 text (a lone surrogate)";
    }
    velqor::Fatal("FieldText: text state out of range");
}

// The value under `key` of a mapping, or null when it has none.
py::object Lookup(py::handle mapping, const char* key) {
    if (PyDict_Check(mapping.ptr())) {
        PyObject* v = PyDict_GetItemString(mapping.ptr(), key);  // borrowed
        return v == nullptr ? py::object() : py::reinterpret_borrow<py::object>(v);
    }
    PyObject* v = PyMapping_GetItemString(mapping.ptr(), key);
    if (v == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
        PyErr_Clear();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(v);
}

// The item a Python value describes, or the text of why it is malformed.
velqor::Result<velqor::BatchItem> ItemOf(py::handle item, const py::object& mapping_type) {
    velqor::BatchItem out;
    std::string* fields[] = {&out.message, &out.signature, &out.address};
    PyObject* o = item.ptr();
    if (PyTuple_Check(o) || PyList_Check(o)) {
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
        if (n != 3)
            return velqor::Error("an item is (message, signature, address), not " +
                                 std::to_string(n) + " values");
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            py::handle v = PySequence_Fast_GET_ITEM(o, static_cast<Py_ssize_t>(i));
            if (auto why = FieldText(v, kFields[i], *fields[i])) return velqor::Error(*why);
        }
    } else if (PyDict_Check(o) || PyObject_IsInstance(o, mapping_type.ptr()) == 1) {
        const py::object hex = Lookup(item, kMessageHex);
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            const py::object v = Lookup(item, kFields[i]);
            if (i == 0 && hex) {
                if (v)
                    return velqor::Error("give either " + Quoted(kFields[0]) + " or " +
                                         Quoted(kMessageHex) + ", not both");
                std::string text;
                if (auto why = FieldText(hex, kMessageHex, text)) return velqor::Error(*why);
                std::optional<std::string> bytes = cli::FromHex(text);
                if (!bytes)
                    return velqor::Error("field " + Quoted(kMessageHex) + " is not hexadecimal");
                out.message = std::move(*bytes);
                continue;
            }
            if (!v) return velqor::Error("missing field " + Quoted(kFields[i]));
            if (auto why = FieldText(v, kFields[i], *fields[i])) return velqor::Error(*why);
        }
    } else {
        return velqor::Error(
            "an item is a (message, signature, address) tuple or a mapping with those keys, "
            "not " +
            TypeName(item));
    }
    out.signature = std::string(cli::Trim(out.signature));
    out.address = std::string(cli::Trim(out.address));
    return out;
}

// Items go to velqor's threads in blocks of this many: while they check one
// block, the calling thread reads the next one and makes the results of the
// one before, so that neither, which need the GIL, is a serial part of the
// work; and no more than two blocks of items are copied at a time.
constexpr std::size_t kBlock = 4096;

// A block of items as read, its malformed ones apart with their places.
struct Block {
    std::vector<velqor::BatchItem> batch;
    std::vector<std::pair<std::size_t, velqor::Error>> refused;
    std::size_t count = 0;
};

// Reads blocks from a Python iterator; with the GIL held.
class BlockReader {
public:
    explicit BlockReader(py::handle items)
        : it_(py::reinterpret_steal<py::object>(PyObject_GetIter(items.ptr()))),
          mapping_type_(py::module_::import("collections.abc").attr("Mapping")) {
        if (!it_) throw py::error_already_set();
    }

    bool done() const { return done_; }

    Block Next() {
        Block b;
        while (!done_ && b.count < kBlock) {
            const py::object item = py::reinterpret_steal<py::object>(PyIter_Next(it_.ptr()));
            if (!item) {
                if (PyErr_Occurred()) throw py::error_already_set();
                done_ = true;
                break;
            }
            velqor::Result<velqor::BatchItem> read = ItemOf(item, mapping_type_);
            if (read) {
                b.batch.push_back(std::move(*read));
            } else {
                b.refused.emplace_back(b.count, read.error());
            }
            ++b.count;
        }
        return b;
    }

private:
    py::object it_;
    py::object mapping_type_;
    bool done_ = false;
};

void AppendResults(py::list& out, Block& block, std::vector<Verdict>& verdicts) {
    std::size_t next = 0, r = 0;
    for (std::size_t i = 0; i < block.count; ++i) {
        if (r < block.refused.size() && block.refused[r].first == i) {
            out.append(py::cast(CheckResult(
                Verdict{.check = std::move(block.refused[r].second), .malformed = true})));
            ++r;
        } else {
            out.append(py::cast(CheckResult(std::move(verdicts[next++]))));
        }
    }
}

// Checks one block at a time on velqor's threads, started from a thread of
// its own, so that the calling thread reads the next block and makes the
// results of the last one meanwhile. Used with the GIL held.
class Checker {
public:
    explicit Checker(unsigned threads) : threads_(threads) {}
    // Unwinding: the thread must not outlive the block it reads.
    ~Checker() { Wait(); }
    Checker(const Checker&) = delete;
    Checker& operator=(const Checker&) = delete;

    // Starts on `block`, which must stay in place until Finish. `here`: on
    // the calling thread, for a block with nothing to do beside it.
    void Start(const Block& block, bool here) {
        const auto check = [this, &block] {
            try {
                verdicts_ = velqor::VerifyBatch(block.batch, threads_);
            } catch (...) {
                failure_ = std::current_exception();
            }
        };
        if (!here) {
            try {
                thread_ = std::thread(check);
                return;
            } catch (const std::system_error&) {
                // No thread to spare: check here.
            }
        }
        py::gil_scoped_release nogil;
        check();
    }

    // The verdicts of the block started, once it is checked.
    std::vector<Verdict> Finish() {
        Wait();
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        return std::exchange(verdicts_, {});
    }

private:
    void Wait() {
        if (!thread_.joinable()) return;
        py::gil_scoped_release nogil;
        thread_.join();
    }

    unsigned threads_;
    std::thread thread_;
    std::vector<Verdict> verdicts_;
    std::exception_ptr failure_;
};

// A thread count as the tool's --threads takes it: 0 (every core) to kMaxThreads.
unsigned ThreadsArg(const char* function, long long threads) {
    if (threads < 0 || threads > static_cast<long long>(cli::kMaxThreads))
        throw py::value_error(std::string(function) + ": threads must be 0 (every core) to " +
                              std::to_string(cli::kMaxThreads) + ", not " +
                              std::to_string(threads));
    return static_cast<unsigned>(threads);
}

py::list VerifyMany(const py::handle items, long long threads_given) {
    const unsigned threads = ThreadsArg("verify_many", threads_given);
    // A text is iterable too, but never a list of items: each character would
    // come back as a malformed item.
    if (PyUnicode_Check(items.ptr()) || PyBytes_Check(items.ptr()))
        throw py::type_error("verify_many: items must be an iterable of items, not " +
                             TypeName(items));
    BlockReader reader(items);
    py::list out;
    Block block = reader.Next();
    // Declared after the block it reads, so destroyed (joined) before it.
    Checker checker(threads);
    if (block.count != 0) checker.Start(block, reader.done());
    while (block.count != 0) {
        // Reading a list runs no Python code, so a Ctrl-C would wait for the
        // whole input: its handler runs here, between blocks.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        Block following = reader.Next();
        std::vector<Verdict> verdicts = checker.Finish();
        Block done = std::exchange(block, std::move(following));
        if (block.count != 0) checker.Start(block, reader.done());
        AppendResults(out, done, verdicts);
    }
    return out;
}

// The tool's batch on lines held in a bytes object: its verdict lines and
// their counts, by the names of the tool's summary.
py::tuple VerifyLines(const py::bytes& data, unsigned long long first_line,
                      long long threads_given) {
    const unsigned threads = ThreadsArg("verify_lines", threads_given);
    if (first_line == 0) throw py::value_error("verify_lines: lines count from 1");
    char* bytes = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(data.ptr(), &bytes, &size) != 0) throw py::error_already_set();
    const unsigned workers = threads != 0 ? threads : velqor::BatchThreads();
    // Pieces of lines cut at line feeds join back into the whole input's
    // output; between them a Ctrl-C's handler runs. A piece keeps every
    // thread busy for about as long as a block of verify_many does one.
    const std::size_t piece_lines = std::size_t{4096} * workers;
    cli::BatchCounts counts;
    std::string text;
    std::string_view rest(bytes, static_cast<std::size_t>(size));
    std::uint64_t line = first_line;
    while (!rest.empty()) {
        {
            // A bytes object cannot change, so its buffer may be read without the GIL.
            const py::gil_scoped_release released;
            std::size_t cut = 0;
            std::uint64_t lines = 0;
            while (lines < piece_lines && cut < rest.size()) {
                const std::size_t lf = rest.find('\n', cut);
                cut = lf == std::string_view::npos ? rest.size() : lf + 1;
                ++lines;
            }
            text += cli::VerifyBatchText(rest.substr(0, cut), line, workers, counts);
            line += lines;
            rest.remove_prefix(cut);
        }
        if (!rest.empty() && PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    py::dict by_name;
    by_name["lines"] = counts.lines;
    for (std::size_t i = 0; i < kStates.size(); ++i)
        by_name[Str(cli::StateName(kStates[i]))] =
            counts.by_state[static_cast<std::size_t>(kStates[i])];
    by_name["blank"] = counts.blank;
    return py::make_tuple(Str(text), by_name);
}

// An enum argument: a member of its Python enum, or its name in any case.
template <typename E, std::size_t N, typename Parse>
E EnumArg(py::handle h, const std::array<E, N>& all, const std::array<py::object, N>& members,
          Parse parse, const char* name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (h.is(members[i])) return all[i];
    }
    std::string_view text;
    if (PyUnicode_Check(h.ptr()) && ViewOf(h, text) == Text::kRead) {
        // A key given in the wrong place is not named back.
        if (velqor::LooksLikeWif(text))
            Raise(types->malformed,
                  std::string(name) + " looks like a private key (not shown); give a name");
        velqor::Result<E> parsed = parse(text);
        if (parsed) return *parsed;
        Raise(types->malformed, parsed.error().message());
    }
    throw py::type_error(std::string(name) + " must be a velqor enum member or its name, not " +
                         TypeName(h));
}

AddressType TypeArg(py::handle h) {
    return EnumArg(h, kTypes, types->types, velqor::ParseAddressType, "type");
}

Network NetworkArg(py::handle h) {
    return EnumArg(
        h, kNetworks, types->networks,
        [](std::string_view text) -> velqor::Result<Network> {
            for (std::size_t i = 0; i < kNetworks.size(); ++i) {
                if (text == kNetworkNames[i]) return kNetworks[i];
            }
            return velqor::Error("unknown network '" + std::string(text) + "' (main or test)");
        },
        "network");
}

// A WIF key argument. A bytearray is copied into memory wiped after use, so
// that the caller may clear its own buffer and the GIL may be released.
class KeyArg {
public:
    KeyArg(py::handle h, const char* function) {
        if (PyByteArray_Check(h.ptr())) {
            copy_.assign(PyByteArray_AS_STRING(h.ptr()),
                         static_cast<std::size_t>(PyByteArray_GET_SIZE(h.ptr())));
            view_ = copy_;
            return;
        }
        if (ViewOf(h, view_) != Text::kRead)
            throw py::type_error(std::string(function) +
                                 ": wif must be str, bytes or bytearray, not " + TypeName(h));
    }
    ~KeyArg() { velqor::WipeString(copy_); }
    KeyArg(const KeyArg&) = delete;
    KeyArg& operator=(const KeyArg&) = delete;

    std::string_view View() const { return view_; }

private:
    std::string copy_;
    std::string_view view_;
};

template <typename T>
T ValueOrRaise(velqor::Result<T> r) {
    if (!r) Raise(ExceptionOf(r.error().kind()), r.error().message());
    return std::move(*r);
}

std::string SignMessage(py::handle message, py::handle wif, py::handle type, py::handle format,
                        std::uint32_t version, std::uint32_t lock_time, std::uint32_t sequence,
                        bool prefixed) {
    const std::string_view text = ArgText(message, "sign_message", "message");
    const KeyArg key(wif, "sign_message");
    const AddressType t = TypeArg(type);
    // Taproot has no compact signature, so its default is BIP-322 (the tool's).
    const SignatureFormat f =
        format.is_none()
            ? (t == AddressType::P2TR ? SignatureFormat::Bip322Simple : SignatureFormat::Compact)
            : EnumArg(format, kFormats, types->formats, velqor::ParseSignatureFormat, "format");
    const velqor::SignOptions options{
        .prefixed = prefixed, .version = version, .lock_time = lock_time, .sequence = sequence};
    velqor::Result<std::string> signature = velqor::Error("not signed");
    {
        py::gil_scoped_release nogil;
        signature = velqor::SignMessageAs(text, key.View(), t, f, options);
    }
    return ValueOrRaise(std::move(signature));
}

std::string AddressOf(py::handle wif, py::handle type) {
    const KeyArg key(wif, "address_of");
    return ValueOrRaise(velqor::AddressOf(key.View(), TypeArg(type)));
}

// A key pair; its private key is wiped when the object is freed.
struct KeyPair {
    velqor::BtcKey key;
    Network network;
    bool compressed;
};

std::unique_ptr<KeyPair> GenerateKey(py::handle network, bool compressed) {
    const Network n = NetworkArg(network);
    velqor::Result<velqor::BtcKey> key = velqor::Error("not made");
    {
        py::gil_scoped_release nogil;
        key = velqor::GenerateKeyPair(n, compressed);
    }
    if (!key) Raise(ExceptionOf(key.error().kind()), key.error().message());
    return std::unique_ptr<KeyPair>(new KeyPair{std::move(*key), n, compressed});
}

constexpr const char* kModuleDoc =
    "The compiled core of velqor; use the package velqor, which re-exports it.";

constexpr const char* kResultDoc = R"(The outcome of one check.

A result never stands for an exception: every signature that is invalid,
inconclusive or malformed is a result with that state. Results compare equal
when their checks are the same, and pickle (for worker processes).

Attributes:
    valid      True for a valid signature.
    state      velqor.State: VALID, INVALID, INCONCLUSIVE or MALFORMED.
    type       velqor.AddressType of the address checked, None when not valid.
    format     velqor.SignatureFormat of the signature, None when not valid.
    lock_time  BIP-322's "valid at time T" (0 without time locks), None when not valid.
    sequence   BIP-322's "and age S", None when not valid.
    funds      For a proof of funds, the outputs it spends as (txid, index, amount)
               tuples, unchecked against any chain; () otherwise.
    error      Why it is not valid (the library's text), None when valid.)";

constexpr const char* kVerifyMessageDoc = R"(verify_message(message, signature, address) -> Result

Checks a signed message against an address of any type (P2PKH, P2SH-P2WPKH,
P2WPKH, P2TR, P2SH, P2WSH) in any format (compact with BIP-137 headers,
BIP-322 simple, full and proof of funds).

message is str (checked as its UTF-8 bytes) or bytes, taken byte for byte;
signature and address are str (or bytes). Blanks around the signature and the
address are dropped, as the tool drops them; never the message's.

Never raises for what the signature is: an invalid, inconclusive or malformed
signature (or address, or a str message that has no UTF-8 form) is the
result's state. Call raise_for_state() on the result to have an exception
instead. A TypeError for an argument that is not text. Runs with the GIL
released.)";

constexpr const char* kVerifyLinesDoc =
    R"(verify_lines(data, first_line=1, threads=0) -> tuple[str, dict[str, int]]

Verifies lines of the batch format (the input of ``velqor verify --batch``),
given as bytes, exactly as the tool does: the same parsing, the same checks
and the same verdict lines, numbered from first_line, in input order. Gives
the verdict text and the counts of the tool's summary ("lines", "valid",
"invalid", "inconclusive", "malformed", "blank").

A piece of an input cut at a line feed and given its first line's number
gives the lines the whole input gives for it, so pieces verified apart join
back into one run's output. The lines are read and checked in C++ on
velqor's threads (0 for one per core, at most 1024) with the GIL released,
in pieces of 4,096 lines a thread; between pieces a signal stops the call
(KeyboardInterrupt for Ctrl-C) and the verdicts of the call are dropped.
)";

constexpr const char* kVerifyManyDoc = R"(verify_many(items, threads=0) -> list[Result]

Checks many signed messages on velqor's threads and gives their results in
the order of the items.

items is any iterable of (message, signature, address) tuples (or lists), or
of mappings with the keys "message", "signature" and "address", as the tool's
batch lines have them; a mapping may give "message_hex" (the message's bytes in
hexadecimal) instead of "message", and other keys are ignored. The values are
str or bytes. An item that is neither, or lacks a field, or has a field of
another type, gets a MALFORMED result in its place with the tool's text
("missing field \"signature\"") and is not checked: the call does not raise for
it.

threads is the number of threads, 0 for one per core (at most 1024). The items
are read in blocks of 4,096 with the GIL held, each block checked with it
released while the next one is read, so other Python threads run meanwhile;
an exception from the iterator stops the call once the block in hand is done,
and so does a signal: KeyboardInterrupt (Ctrl-C) or what a signal handler
raises comes out of the call within a block. Only the results stay in
memory: a very large input is best given as an iterator (or in pieces).)";

constexpr const char* kSignMessageDoc =
    R"(sign_message(message, wif, type=AddressType.P2PKH, format=None, *, version=0, lock_time=0, sequence=0, prefixed=True) -> str

Signs message (str, as UTF-8, or bytes) for the address of the given type of
the WIF key (its network is the WIF's). format None is COMPACT, but for P2TR,
which has none, BIP322_SIMPLE. type and format are velqor enum members or their
names ("p2wpkh", "bip322-full"). version, lock_time and sequence go into a
BIP-322 full signature's to_sign ("valid at time T and age S"); prefixed=False
writes BIP-322 without its 2.0.0 prefix, for verifiers not updated yet.

Raises MalformedInput for a key that does not decode or a bad name,
Unsupported for a format the type has no form in (COMPACT with P2TR), for
P2SH and P2WSH (signed with their script) and for an uncompressed key's SegWit
and Taproot types, and velqor.Error if the signing itself fails.

The key: a str cannot be cleared from memory by Python; pass a bytearray and
clear it yourself afterwards (velqor copies it into memory it wipes).)";

constexpr const char* kAddressOfDoc = R"(address_of(wif, type=AddressType.P2PKH) -> str

The address of the given type (P2PKH, P2SH_P2WPKH, P2WPKH or P2TR) of the WIF
key. Raises MalformedInput for a key that does not decode, and Unsupported
for a type the key has no address of (an uncompressed key's SegWit and Taproot
addresses; P2SH and P2WSH, which pay to a script).)";

constexpr const char* kGenerateKeyDoc =
    R"(generate_key(network=Network.MAIN, compressed=True) -> KeyPair

A new key pair from the secure random source: its WIF text, its public key
and its P2PKH address, for the network and form asked for.)";

constexpr const char* kKeyPairDoc = R"(A key pair made by generate_key.

Attributes:
    wif         The private key in wallet import format: a secret. It is not
                part of repr() and the object does not pickle.
    public_key  The public key in hexadecimal (33 or 65 bytes).
    address     Its P2PKH address (address_of gives the others).
    network     velqor.Network of the key.
    compressed  Whether the public key is the compressed form.

What Python can promise about wiping: the C++ copy of the key is cleared when
this object is freed. Every str that wif returns is an ordinary Python string:
immutable, possibly copied by the interpreter, never cleared; its memory is
reused, not wiped, once it is freed. Keep the number of such strings small, or
move the key into a bytearray you clear yourself.)";

}  // namespace

PYBIND11_MODULE(_velqor, m) {
    py::options options;
    options.disable_function_signatures();
    m.doc() = kModuleDoc;
    LoadTypes();
    m.attr("__version__") = std::string(velqor::Version());

    py::class_<CheckResult>(m, "Result", kResultDoc)
        .def_property_readonly("valid", &CheckResult::valid, "True for a valid signature.")
        .def_property_readonly("state", &StateOf,
                               "velqor.State: VALID, INVALID, INCONCLUSIVE or MALFORMED.")
        .def_property_readonly("type", &TypeOf,
                               "velqor.AddressType of the address checked; None when not valid.")
        .def_property_readonly("format", &FormatOf,
                               "velqor.SignatureFormat of the signature; None when not valid.")
        .def_property_readonly("lock_time", &LockTimeOf,
                               "BIP-322's \"valid at time T\" (0 without time locks); None when "
                               "not valid.")
        .def_property_readonly("sequence", &SequenceOf,
                               "BIP-322's \"and age S\" (0 without time locks); None when not "
                               "valid.")
        .def_property_readonly("funds", &FundsOf,
                               "A proof of funds' outputs as (txid, index, amount), unchecked "
                               "against any chain; () otherwise.")
        .def_property_readonly("error", &ErrorOf,
                               "Why it is not valid, in the library's words; None when valid.")
        .def("as_dict", &AsDict,
             "as_dict() -> dict\n\nThe fields and values of `velqor verify --json` for this check, "
             "in its order:\n\"valid\", \"state\", then \"type\", \"format\", \"lock_time\", "
             "\"sequence\" or \"error\".")
        .def("to_json", &AsJson,
             "to_json() -> str\n\nThe line `velqor verify --json` prints for this check, without "
             "its line feed.")
        .def("raise_for_state", &RaiseForState,
             "raise_for_state() -> Result\n\nReturns the result when it is valid; else raises "
             "InvalidSignature,\nInconclusive or MalformedInput by its state, with the error as "
             "the text\nand the result as the exception's `result`.")
        .def("__repr__", &Repr)
        .def(
            "__eq__",
            [](const CheckResult& a, py::handle b) -> py::object {
                if (!py::isinstance<CheckResult>(b))
                    return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                return py::bool_(a.verdict == b.cast<const CheckResult&>().verdict);
            },
            py::is_operator())
        .def(py::pickle(&GetState, &SetState));
    // Results are values that compare equal; they are not hashable.
    m.attr("Result").attr("__hash__") = py::none();

    py::class_<KeyPair, std::unique_ptr<KeyPair>>(m, "KeyPair", kKeyPairDoc)
        .def_property_readonly(
            "wif", [](const KeyPair& k) { return k.key.Private; },
            "The private key in wallet import format: a secret (a str Python cannot wipe).")
        .def_property_readonly(
            "public_key", [](const KeyPair& k) { return k.key.Public; },
            "The public key in hexadecimal.")
        .def_property_readonly(
            "address", [](const KeyPair& k) { return k.key.Address; }, "Its P2PKH address.")
        .def_property_readonly(
            "network",
            [](const KeyPair& k) { return types->networks[IndexOf(kNetworks, k.network)]; },
            "velqor.Network of the key.")
        .def_property_readonly(
            "compressed", [](const KeyPair& k) { return k.compressed; },
            "Whether the public key is the 33-byte compressed form.")
        .def("__repr__", [](const KeyPair& k) {
            return "velqor.KeyPair(address='" + k.key.Address + "', public_key='" + k.key.Public +
                   "', wif=<not shown>)";
        });

    m.def("verify_message", &VerifyMessage, kVerifyMessageDoc, py::arg("message"),
          py::arg("signature"), py::arg("address"));
    m.def("verify_many", &VerifyMany, kVerifyManyDoc, py::arg("items"), py::arg("threads") = 0);
    m.def("verify_lines", &VerifyLines, kVerifyLinesDoc, py::arg("data"), py::arg("first_line") = 1,
          py::arg("threads") = 0);
    m.def("sign_message", &SignMessage, kSignMessageDoc, py::arg("message"), py::arg("wif"),
          py::arg("type") = types->types[0], py::arg("format") = py::none(), py::kw_only(),
          py::arg("version") = 0, py::arg("lock_time") = 0, py::arg("sequence") = 0,
          py::arg("prefixed") = true);
    m.def("address_of", &AddressOf, kAddressOfDoc, py::arg("wif"),
          py::arg("type") = types->types[0]);
    m.def("generate_key", &GenerateKey, kGenerateKeyDoc, py::arg("network") = types->networks[0],
          py::arg("compressed") = true);
}
