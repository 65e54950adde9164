#pragma once

// Verifying many signed messages on several threads, with the verdicts in the
// order of the items.
//
// The streaming form pulls items from a source and hands each verdict to a
// sink, in item order, while at most a window of items is in flight: memory
// stays bounded by the window whatever the number of items. The convenience
// form takes a vector. Both run on RunBlocks, the block-wise form at the end
// of this header, which the tool's batch mode uses itself.
//
// Each item is checked as VerifyMessage checks it: every address type and
// signature format it knows, its errors unchanged, and its verdict holds the
// check itself (Verdict::check). The check prints nothing: the one printing path
// below it, the usage summary of VerifySignature, is reached only for an
// address that does not parse, which the message layer refuses first; and it
// writes nothing anyway while no options are registered and no UsagePrinter is
// set (the library's default). A program that registers options should still
// set a silent UsagePrinter before a batch starts its threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velqor/result.h"
#include "velqor/velqor.h"

namespace velqor {

// One signed message to check against an address.
struct BatchItem {
    std::string message;
    std::string signature;
    std::string address;

    bool operator==(const BatchItem&) const = default;
};

// The outcome of one item: the check itself, as VerifyMessage answered it.
struct Verdict {
    // What the check found (address type, signature format, BIP-322's time
    // and age), or why the item is not valid: the verifier's error, whose
    // kind tells invalid from inconclusive and malformed, or for an item the
    // source could not make, the source's error.
    Result<MessageCheck> check = Error(ErrorKind::Malformed, "not checked");
    // The source could not make the item, so nothing was verified.
    bool malformed = false;

    bool valid() const { return check.has_value(); }
};

// Same outcome: both valid with the same check, or both failed with the same
// error text and kind and the same malformed mark.
bool operator==(const Verdict& a, const Verdict& b);

// The next item; an error for an item that could not be made (it is reported
// in its place as malformed); nothing at the end. Called by one thread at a
// time, in item order, but not always by the same thread. An exception ends
// the reading: the items read so far are still verified and handed to the
// sink, then VerifyBatch rethrows it.
using BatchSource = std::function<std::optional<Result<BatchItem>>()>;

// Receives the verdict of the item with that index (0 for the first), in index
// order. Called by one thread at a time, not always by the same thread. An
// exception stops the batch: no further verdict is delivered and VerifyBatch
// rethrows it once every thread has stopped.
using BatchSink = std::function<void(std::uint64_t index, Verdict verdict)>;

struct BatchOptions {
    // Threads that read, verify and deliver, the calling thread among them;
    // 0 for the machine's cores.
    unsigned threads = 0;
    // Items read but not yet delivered, at most; 0 for kWindowPerThread per
    // thread. A window below the thread count leaves threads idle.
    std::size_t window = 0;
};

// Items travel in blocks of up to kBlockItems, so that a thread takes the
// lock once a block rather than once an item; kBlocksPerThread blocks per
// thread are in flight, so that a slow block holds no thread up. A window
// smaller than the default makes the blocks smaller before it makes them fewer.
inline constexpr std::size_t kBlockItems = 16;
inline constexpr std::size_t kBlocksPerThread = 4;
inline constexpr std::size_t kWindowPerThread = kBlocksPerThread * kBlockItems;

// The verdict of one item as a batch gives it: checked as VerifyMessage
// checks it, or for an item that could not be made (an error), malformed with
// that error.
Verdict VerifyItem(const Result<BatchItem>& item);

// The machine's cores, at least 1.
unsigned BatchThreads();

// Verifies every item the source gives and delivers its verdict to the sink,
// in order. Returns when the source is exhausted and every verdict delivered.
// An exception of the check itself (std::bad_alloc), on any thread, stops the
// batch as the sink's does: the verdicts before that item's block are still
// delivered, none after, and it is rethrown once every thread has stopped.
void VerifyBatch(const BatchSource& source, const BatchSink& sink, BatchOptions options = {});

// The verdicts of the items, in their order.
std::vector<Verdict> VerifyBatch(std::span<const BatchItem> items, unsigned threads = 0);

// The block-wise form beneath both, for a caller that makes its items on the
// threads too (the tool parses its input lines there). The caller keeps one
// block of its own per slot: block b (0 for the first) lives in slot
// b % slots from its reading until its delivery, so at most `slots` blocks
// are in flight. Each stage is called outside every lock.
struct BlockStages {
    // Fills the slot with block b; false when nothing is left (the slot is
    // then neither worked nor delivered). One thread at a time, in block
    // order, not always the same thread.
    std::function<bool(std::size_t slot)> read;
    // Does the block's work: on any thread, several blocks at once.
    std::function<void(std::size_t slot)> work;
    // Hands the block's results on. One thread at a time, in block order.
    std::function<void(std::size_t slot)> deliver;
};

// Runs the stages on `threads` threads, the calling thread among them (0 for
// the machine's cores; fewer when the system gives no more), with `slots`
// slots (at least 1), until read returns false and every block read is
// delivered. An exception of a stage, on any thread, stops the run cleanly;
// every thread finishes the stage it is in, and the exception is rethrown
// here once all have stopped:
//  - read: reading ends; the slot counts as read, so what it was given before
//    the exception is worked and delivered like the blocks before it;
//  - work: no block from that one on is delivered; those before it are;
//  - deliver: nothing further is delivered.
// Of several, deliver's is rethrown, else that of the first block whose work
// failed, else read's.
void RunBlocks(const BlockStages& stages, unsigned threads, std::size_t slots);

}  // namespace velqor
