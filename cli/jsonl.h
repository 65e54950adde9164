#pragma once

// The line format of `velqor verify --batch`, version 2: one JSON object per
// line in and out (UTF-8, RFC 8259).
//
// In:  {"message":"...","signature":"...","address":"...","id":...}
//      "message" (or "message_hex", its bytes in hexadecimal, for a message
//      that is not UTF-8), "signature" and "address" are strings and
//      required; "id" is any JSON value and optional; other fields are
//      ignored. Escapes, \uXXXX and surrogate pairs included, are decoded to
//      UTF-8. A line of blanks alone is skipped (and counted).
// Out: {"v":2,"line":N,"id":...,"valid":true,"state":"valid","type":"P2WPKH",
//       "format":"BIP-322 simple","lock_time":0,"sequence":0}
//      {"v":2,"line":N,"id":...,"valid":false,"state":"invalid","error":"..."}
//      "v" is the version of this format; N counts input lines from 1, blank
//      ones included; "id" is the input's, as written, when it had one;
//      "state" is valid, invalid, inconclusive (read but not checkable here)
//      or malformed (the line, or its signature, address or message, does not
//      read); "lock_time" and "sequence" are BIP-322's "valid at time T and
//      age S".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velqor/batch.h"
#include "velqor/result.h"

namespace cli {

// The longest input line, its line end not counted; a longer one is malformed.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
// Arrays and objects inside an ignored field nest at most this deep.
inline constexpr int kMaxDepth = 64;

inline constexpr int kLineFormatVersion = 2;

// The item of one input line, given without its line feed; the JSON text of
// its "id" value goes to *id when there is one (and id is not null), even
// when the item is refused after it.
velqor::Result<velqor::BatchItem> ParseLine(std::string_view line, std::string* id = nullptr);

// Checks that the text is one JSON value, with blanks around it at most.
velqor::Result<void> CheckJson(std::string_view text);

// The output line of the verdict on input line `line`, whose id is `id` (JSON
// text; empty for none), with its line feed.
std::string VerdictLine(std::uint64_t line, std::string_view id, const velqor::Verdict& verdict);

// The fields "valid", "state" and then "type", "format", "lock_time",
// "sequence" or "error" of a check, as batch lines and `verify --json` give them.
void AppendCheck(std::string& out, const velqor::Result<velqor::MessageCheck>& check,
                 bool malformed = false);

// An input line holding the item, with its line feed: ParseLine gives the item
// back when its signature and address are UTF-8 (a message that is not goes
// in "message_hex").
std::string ItemLine(const velqor::BatchItem& item);

// Appends the text as a JSON string, quotes included. A byte that is not part
// of a UTF-8 character is written as U+FFFD, so that the output is UTF-8.
void AppendString(std::string& out, std::string_view text);

// The bytes of a text of hexadecimal digit pairs in either case, as
// "message_hex" gives them; none for another text.
std::optional<std::string> FromHex(std::string_view hex);

// Whether the text is well-formed UTF-8.
bool IsUtf8(std::string_view text);

}  // namespace cli
