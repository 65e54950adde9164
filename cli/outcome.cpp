#include "cli/outcome.h"

#include "cli/command.h"

namespace cli {

State StateOf(const velqor::Result<velqor::MessageCheck>& check, bool malformed) {
    if (malformed) return State::kMalformed;
    if (check) return State::kValid;
    switch (check.error().kind()) {
        case velqor::ErrorKind::Malformed:
            return State::kMalformed;
        case velqor::ErrorKind::Invalid:
            return State::kInvalid;
        // Not checked: neither valid nor shown to be invalid.
        case velqor::ErrorKind::Inconclusive:
        case velqor::ErrorKind::Unsupported:
        case velqor::ErrorKind::Failed:
            return State::kInconclusive;
    }
    velqor::Fatal("StateOf: error kind out of range");
}

std::string_view StateName(State state) {
    switch (state) {
        case State::kValid:
            return "valid";
        case State::kInvalid:
            return "invalid";
        case State::kInconclusive:
            return "inconclusive";
        case State::kMalformed:
            return "malformed";
    }
    velqor::Fatal("StateName: state out of range");
}

int ExitStatus(State state) {
    switch (state) {
        case State::kValid:
            return kExitOk;
        case State::kInvalid:
            return kExitFailed;
        case State::kInconclusive:
            return kExitInconclusive;
        case State::kMalformed:
            return kExitUnreadable;
    }
    velqor::Fatal("ExitStatus: state out of range");
}

}  // namespace cli
