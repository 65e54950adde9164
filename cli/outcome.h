#pragma once

// What a check came to, as the tool reports it: the state of `verify` and of
// each batch line, its exit status, and the names of what was found. Decided
// from the error's kind, never from its text.

#include <string_view>

#include "velqor/velqor.h"

namespace cli {

enum class State {
    kValid,         // the signature is valid for the message and address
    kInvalid,       // it was checked and is not
    kInconclusive,  // it was read but cannot be checked here (a script, version or
                    // rule the library does not know, a format the address has no form in)
    kMalformed,     // the signature, address or message (or the batch line) does not read
};

// The state of a check; `malformed` for an item that could not be made.
State StateOf(const velqor::Result<velqor::MessageCheck>& check, bool malformed = false);
// "valid", "invalid", "inconclusive", "malformed".
std::string_view StateName(State state);
// The exit status of verify for it: 0, 1, 3, 4.
int ExitStatus(State state);

}  // namespace cli
