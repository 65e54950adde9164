#include "velqor/btc/interpreter.h"

#include <algorithm>
#include <utility>

#include "velqor/btc/der.h"
#include "velqor/btc/hash.h"
#include "velqor/btc/limits.h"
#include "velqor/btc/opcodes.h"
#include "velqor/btc/script.h"
#include "velqor/btc/script_num.h"
#include "velqor/btc/taproot.h"
#include "velqor/platform/ripemd160.h"
#include "velqor/platform/sha1.h"
#include "velqor/platform/sha256.h"

namespace velqor::btc {

namespace {

using Span = std::span<const std::uint8_t>;

// Each signature checked in tapscript spends this much of the budget, which
// starts at the witness's size plus this much again.
constexpr std::int64_t kValidationWeightPerSigop = 50;
constexpr std::int64_t kValidationWeightOffset = 50;
constexpr std::uint8_t kAnnexTag = 0x50;

// Reasons for failure inside one run, carried out of the opcode switch.
struct Fail {
    ScriptError error;
};

bool IsDisabled(std::uint8_t op) {
    switch (op) {
        case OP_CAT:
        case OP_SUBSTR:
        case OP_LEFT:
        case OP_RIGHT:
        case OP_INVERT:
        case OP_AND:
        case OP_OR:
        case OP_XOR:
        case OP_2MUL:
        case OP_2DIV:
        case OP_MUL:
        case OP_DIV:
        case OP_MOD:
        case OP_LSHIFT:
        case OP_RSHIFT:
            return true;
        default:
            return false;
    }
}

// The opcodes that make a tapscript succeed at once (BIP-342), kept for
// future soft forks.
bool IsOpSuccess(std::uint8_t op) {
    return op == 80 || op == 98 || (op >= 126 && op <= 129) || (op >= 131 && op <= 134) ||
           (op >= 137 && op <= 138) || (op >= 141 && op <= 142) || (op >= 149 && op <= 153) ||
           (op >= 187 && op <= 254);
}

// Whether a push used the shortest form for its data (MINIMALDATA).
bool IsMinimalPush(Span data, std::uint8_t op) {
    if (data.empty()) return op == OP_0;
    if (data.size() == 1 && data[0] >= 1 && data[0] <= 16) return op == OP_1 + (data[0] - 1);
    if (data.size() == 1 && data[0] == 0x81) return op == OP_1NEGATE;
    if (data.size() <= 75) return op == data.size();
    if (data.size() <= 255) return op == OP_PUSHDATA1;
    if (data.size() <= 65535) return op == OP_PUSHDATA2;
    return true;
}

bool IsCompressedOrUncompressedKey(Span key) {
    if (key.size() < 33) return false;
    if (key[0] == 0x04) return key.size() == 65;
    if (key[0] == 0x02 || key[0] == 0x03) return key.size() == 33;
    return false;
}

bool IsCompressedKey(Span key) {
    return key.size() == 33 && (key[0] == 0x02 || key[0] == 0x03);
}

// The encoding rules on an ECDSA signature that the flags turn on; an empty
// signature passes (it is a plain failed check).
ScriptError CheckSignatureEncoding(Span sig, std::uint32_t flags) {
    if (sig.empty()) return ScriptError::OK;
    if ((flags & (SCRIPT_VERIFY_DERSIG | SCRIPT_VERIFY_LOW_S | SCRIPT_VERIFY_STRICTENC)) != 0 &&
        !IsStrictDerSignature(sig)) {
        return ScriptError::SIG_DER;
    }
    if ((flags & SCRIPT_VERIFY_LOW_S) != 0 && !HasLowS(sig.first(sig.size() - 1))) {
        return ScriptError::SIG_HIGH_S;
    }
    if ((flags & SCRIPT_VERIFY_STRICTENC) != 0) {
        const std::uint8_t base = sig.back() & static_cast<std::uint8_t>(~SIGHASH_ANYONECANPAY);
        if (base < SIGHASH_ALL || base > SIGHASH_SINGLE) return ScriptError::SIG_HASHTYPE;
    }
    return ScriptError::OK;
}

ScriptError CheckPubKeyEncoding(Span key, std::uint32_t flags, SigVersion version) {
    if ((flags & SCRIPT_VERIFY_STRICTENC) != 0 && !IsCompressedOrUncompressedKey(key)) {
        return ScriptError::PUBKEYTYPE;
    }
    if ((flags & SCRIPT_VERIFY_WITNESS_PUBKEYTYPE) != 0 && version == SigVersion::WitnessV0 &&
        !IsCompressedKey(key)) {
        return ScriptError::WITNESS_PUBKEYTYPE;
    }
    return ScriptError::OK;
}

// Removes every push of sig that starts at an operation boundary of
// script_code (legacy scripts only: a signature cannot sign itself); the
// number removed.
int FindAndDelete(Bytes& script_code, Span sig) {
    const Bytes pattern = PushOf(sig);
    Bytes kept;
    int found = 0;
    Span rest = script_code;
    std::size_t copied_to = 0;  // script_code[0, copied_to) is settled
    ScriptOp op;
    do {
        const std::size_t at = script_code.size() - rest.size();
        kept.insert(kept.end(), script_code.begin() + static_cast<std::ptrdiff_t>(copied_to),
                    script_code.begin() + static_cast<std::ptrdiff_t>(at));
        while (rest.size() >= pattern.size() &&
               std::equal(pattern.begin(), pattern.end(), rest.begin())) {
            rest = rest.subspan(pattern.size());
            ++found;
        }
        copied_to = script_code.size() - rest.size();
    } while (ReadOp(rest, op));
    if (found > 0) {
        kept.insert(kept.end(), script_code.begin() + static_cast<std::ptrdiff_t>(copied_to),
                    script_code.end());
        script_code = std::move(kept);
    }
    return found;
}

class Machine {
public:
    Machine(Stack& stack, std::uint32_t flags, const SignatureChecker& checker, SigVersion version,
            ScriptRun& run)
        : stack_(stack), flags_(flags), checker_(checker), version_(version), run_(run) {}

    ScriptError Run(Span script);

private:
    bool Minimal() const { return (flags_ & SCRIPT_VERIFY_MINIMALDATA) != 0; }
    bool Legacy() const {
        return version_ == SigVersion::Base || version_ == SigVersion::WitnessV0;
    }

    void Need(std::size_t n) const {
        if (stack_.size() < n) throw Fail{ScriptError::INVALID_STACK_OPERATION};
    }
    // The item i from the top (1 is the top).
    Bytes& At(std::size_t i) { return stack_[stack_.size() - i]; }
    void Pop() { stack_.pop_back(); }
    void PushBool(bool v) { stack_.push_back(v ? Bytes{1} : Bytes{}); }
    void PushNum(std::int64_t v) { stack_.push_back(ScriptNumBytes(v)); }
    std::int64_t Num(std::size_t i, std::size_t max_size = kScriptNumSize) {
        std::int64_t v = 0;
        if (!ReadScriptNum(At(i), Minimal(), max_size, v)) throw Fail{ScriptError::SCRIPTNUM};
        return v;
    }

    void Step(const ScriptOp& op, bool executing, Span script, Span after);
    void ConditionOp(std::uint8_t op, bool executing);
    void NumericOp(std::uint8_t op);
    void CheckSig(std::uint8_t op, Span script);
    void CheckMultisig(std::uint8_t op, Span script);
    // ECDSA CHECKSIG's or tapscript's answer for one signature and key.
    bool EvalChecksig(Span sig, Span key, Span script);
    bool ChecksigTapscript(Span sig, Span key);

    Stack& stack_;
    Stack alt_;
    std::uint32_t flags_;
    const SignatureChecker& checker_;
    SigVersion version_;
    ScriptRun& run_;
    // The conditions of the open IFs, and how many of them are false.
    std::vector<bool> conditions_;
    std::size_t false_conditions_ = 0;
    // Where the script code of signatures starts: after the last executed
    // OP_CODESEPARATOR (legacy and version 0), as an offset into the script.
    std::size_t code_start_ = 0;
    std::uint32_t opcode_pos_ = 0;
    int op_count_ = 0;
};

ScriptError Machine::Run(Span script) {
    if (Legacy() && script.size() > kMaxScriptSize) return ScriptError::SCRIPT_SIZE;
    try {
        Span rest = script;
        for (; !rest.empty(); ++opcode_pos_) {
            const bool executing = false_conditions_ == 0;
            ScriptOp op;
            if (!ReadOp(rest, op)) return ScriptError::BAD_OPCODE;
            if (op.data.size() > kMaxElementSize) return ScriptError::PUSH_SIZE;
            if (Legacy() && op.opcode > OP_16 && ++op_count_ > kMaxOpsPerScript) {
                return ScriptError::OP_COUNT;
            }
            // Disabled opcodes fail even in a branch not taken.
            if (IsDisabled(op.opcode)) return ScriptError::DISABLED_OPCODE;
            if (op.opcode == OP_CODESEPARATOR && version_ == SigVersion::Base &&
                (flags_ & SCRIPT_VERIFY_CONST_SCRIPTCODE) != 0) {
                return ScriptError::OP_CODESEPARATOR;
            }
            if (executing && op.opcode <= OP_PUSHDATA4) {
                if (Minimal() && !IsMinimalPush(op.data, op.opcode)) {
                    return ScriptError::MINIMALDATA;
                }
                stack_.emplace_back(op.data.begin(), op.data.end());
            } else if (executing || (op.opcode >= OP_IF && op.opcode <= OP_ENDIF)) {
                Step(op, executing, script, rest);
            }
            if (stack_.size() + alt_.size() > kMaxStackSize) return ScriptError::STACK_SIZE;
        }
    } catch (const Fail& f) {
        return f.error;
    }
    if (!conditions_.empty()) return ScriptError::UNBALANCED_CONDITIONAL;
    return ScriptError::OK;
}

void Machine::ConditionOp(std::uint8_t op, bool executing) {
    switch (op) {
        case OP_IF:
        case OP_NOTIF: {
            bool value = false;
            if (executing) {
                Need(1);
                const Bytes& top = At(1);
                const bool minimal = top.empty() || (top.size() == 1 && top[0] == 1);
                if (version_ == SigVersion::Tapscript && !minimal) {
                    throw Fail{ScriptError::TAPSCRIPT_MINIMALIF};
                }
                if (version_ == SigVersion::WitnessV0 && (flags_ & SCRIPT_VERIFY_MINIMALIF) != 0 &&
                    !minimal) {
                    throw Fail{ScriptError::MINIMALIF};
                }
                value = CastToBool(top) != (op == OP_NOTIF);
                Pop();
            }
            conditions_.push_back(value);
            if (!value) ++false_conditions_;
            return;
        }
        case OP_ELSE:
            if (conditions_.empty()) throw Fail{ScriptError::UNBALANCED_CONDITIONAL};
            if (conditions_.back()) {
                ++false_conditions_;
            } else {
                --false_conditions_;
            }
            conditions_.back() = !conditions_.back();
            return;
        case OP_ENDIF:
            if (conditions_.empty()) throw Fail{ScriptError::UNBALANCED_CONDITIONAL};
            if (!conditions_.back()) --false_conditions_;
            conditions_.pop_back();
            return;
        default:
            // OP_VERIF and OP_VERNOTIF: invalid wherever they stand.
            throw Fail{ScriptError::BAD_OPCODE};
    }
}

void Machine::NumericOp(std::uint8_t op) {
    switch (op) {
        case OP_1ADD:
        case OP_1SUB:
        case OP_NEGATE:
        case OP_ABS:
        case OP_NOT:
        case OP_0NOTEQUAL: {
            Need(1);
            std::int64_t n = Num(1);
            switch (op) {
                case OP_1ADD:
                    n += 1;
                    break;
                case OP_1SUB:
                    n -= 1;
                    break;
                case OP_NEGATE:
                    n = -n;
                    break;
                case OP_ABS:
                    n = n < 0 ? -n : n;
                    break;
                case OP_NOT:
                    n = n == 0;
                    break;
                default:
                    n = n != 0;
                    break;
            }
            Pop();
            PushNum(n);
            return;
        }
        case OP_WITHIN: {
            Need(3);
            const std::int64_t x = Num(3), lo = Num(2), hi = Num(1);
            stack_.resize(stack_.size() - 3);
            PushBool(lo <= x && x < hi);
            return;
        }
        default: {
            Need(2);
            const std::int64_t a = Num(2), b = Num(1);
            std::int64_t r = 0;
            switch (op) {
                case OP_ADD:
                    r = a + b;
                    break;
                case OP_SUB:
                    r = a - b;
                    break;
                case OP_BOOLAND:
                    r = a != 0 && b != 0;
                    break;
                case OP_BOOLOR:
                    r = a != 0 || b != 0;
                    break;
                case OP_NUMEQUAL:
                case OP_NUMEQUALVERIFY:
                    r = a == b;
                    break;
                case OP_NUMNOTEQUAL:
                    r = a != b;
                    break;
                case OP_LESSTHAN:
                    r = a < b;
                    break;
                case OP_GREATERTHAN:
                    r = a > b;
                    break;
                case OP_LESSTHANOREQUAL:
                    r = a <= b;
                    break;
                case OP_GREATERTHANOREQUAL:
                    r = a >= b;
                    break;
                case OP_MIN:
                    r = std::min(a, b);
                    break;
                default:  // OP_MAX
                    r = std::max(a, b);
                    break;
            }
            Pop();
            Pop();
            PushNum(r);
            if (op == OP_NUMEQUALVERIFY) {
                if (!CastToBool(At(1))) throw Fail{ScriptError::NUMEQUALVERIFY};
                Pop();
            }
            return;
        }
    }
}

void Machine::Step(const ScriptOp& op, bool executing, Span script, Span after) {
    const std::uint8_t code = op.opcode;
    switch (code) {
        case OP_IF:
        case OP_NOTIF:
        case OP_VERIF:
        case OP_VERNOTIF:
        case OP_ELSE:
        case OP_ENDIF:
            ConditionOp(code, executing);
            return;
        case OP_1NEGATE:
            PushNum(-1);
            return;
        case OP_NOP:
            return;
        case OP_CHECKLOCKTIMEVERIFY:
            // Without its flag, the NOP it was before.
            if ((flags_ & SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY) == 0) return;
            {
                Need(1);
                const std::int64_t lock = Num(1, kLockTimeNumSize);
                if (lock < 0) throw Fail{ScriptError::NEGATIVE_LOCKTIME};
                if (!checker_.CheckLockTime(lock)) throw Fail{ScriptError::UNSATISFIED_LOCKTIME};
            }
            return;
        case OP_CHECKSEQUENCEVERIFY:
            if ((flags_ & SCRIPT_VERIFY_CHECKSEQUENCEVERIFY) == 0) return;
            {
                Need(1);
                const std::int64_t sequence = Num(1, kLockTimeNumSize);
                if (sequence < 0) throw Fail{ScriptError::NEGATIVE_LOCKTIME};
                // With the disable bit the operand locks nothing.
                if ((sequence & (std::int64_t{1} << 31)) == 0 &&
                    !checker_.CheckSequence(sequence)) {
                    throw Fail{ScriptError::UNSATISFIED_LOCKTIME};
                }
            }
            return;
        case OP_NOP1:
        case OP_NOP4:
        case OP_NOP5:
        case OP_NOP6:
        case OP_NOP7:
        case OP_NOP8:
        case OP_NOP9:
        case OP_NOP10:
            break;
        case OP_VERIFY:
            Need(1);
            if (!CastToBool(At(1))) throw Fail{ScriptError::VERIFY};
            Pop();
            return;
        case OP_RETURN:
            throw Fail{ScriptError::OP_RETURN};
        case OP_TOALTSTACK:
            Need(1);
            alt_.push_back(std::move(At(1)));
            Pop();
            return;
        case OP_FROMALTSTACK:
            if (alt_.empty()) throw Fail{ScriptError::INVALID_ALTSTACK_OPERATION};
            stack_.push_back(std::move(alt_.back()));
            alt_.pop_back();
            return;
        case OP_2DROP:
            Need(2);
            Pop();
            Pop();
            return;
        case OP_2DUP: {
            Need(2);
            Bytes a = At(2), b = At(1);
            stack_.push_back(std::move(a));
            stack_.push_back(std::move(b));
            return;
        }
        case OP_3DUP: {
            Need(3);
            Bytes a = At(3), b = At(2), c = At(1);
            stack_.push_back(std::move(a));
            stack_.push_back(std::move(b));
            stack_.push_back(std::move(c));
            return;
        }
        case OP_2OVER: {
            Need(4);
            Bytes a = At(4), b = At(3);
            stack_.push_back(std::move(a));
            stack_.push_back(std::move(b));
            return;
        }
        case OP_2ROT: {
            Need(6);
            const auto from = stack_.end() - 6;
            std::rotate(from, from + 2, stack_.end());
            return;
        }
        case OP_2SWAP:
            Need(4);
            std::swap(At(4), At(2));
            std::swap(At(3), At(1));
            return;
        case OP_IFDUP:
            Need(1);
            if (CastToBool(At(1))) {
                Bytes top = At(1);
                stack_.push_back(std::move(top));
            }
            return;
        case OP_DEPTH:
            PushNum(static_cast<std::int64_t>(stack_.size()));
            return;
        case OP_DROP:
            Need(1);
            Pop();
            return;
        case OP_DUP: {
            Need(1);
            Bytes top = At(1);
            stack_.push_back(std::move(top));
            return;
        }
        case OP_NIP:
            Need(2);
            stack_.erase(stack_.end() - 2);
            return;
        case OP_OVER: {
            Need(2);
            Bytes second = At(2);
            stack_.push_back(std::move(second));
            return;
        }
        case OP_PICK:
        case OP_ROLL: {
            Need(2);
            const std::int64_t n = Num(1);
            Pop();
            if (n < 0 || static_cast<std::uint64_t>(n) >= stack_.size()) {
                throw Fail{ScriptError::INVALID_STACK_OPERATION};
            }
            const auto at = stack_.end() - 1 - n;
            Bytes item = *at;
            if (code == OP_ROLL) stack_.erase(at);
            stack_.push_back(std::move(item));
            return;
        }
        case OP_ROT:
            Need(3);
            std::rotate(stack_.end() - 3, stack_.end() - 2, stack_.end());
            return;
        case OP_SWAP:
            Need(2);
            std::swap(At(2), At(1));
            return;
        case OP_TUCK: {
            Need(2);
            Bytes top = At(1);
            stack_.insert(stack_.end() - 2, std::move(top));
            return;
        }
        case OP_SIZE:
            Need(1);
            PushNum(static_cast<std::int64_t>(At(1).size()));
            return;
        case OP_EQUAL:
        case OP_EQUALVERIFY: {
            Need(2);
            const bool equal = At(2) == At(1);
            Pop();
            Pop();
            PushBool(equal);
            if (code == OP_EQUALVERIFY) {
                if (!equal) throw Fail{ScriptError::EQUALVERIFY};
                Pop();
            }
            return;
        }
        case OP_1ADD:
        case OP_1SUB:
        case OP_NEGATE:
        case OP_ABS:
        case OP_NOT:
        case OP_0NOTEQUAL:
        case OP_ADD:
        case OP_SUB:
        case OP_BOOLAND:
        case OP_BOOLOR:
        case OP_NUMEQUAL:
        case OP_NUMEQUALVERIFY:
        case OP_NUMNOTEQUAL:
        case OP_LESSTHAN:
        case OP_GREATERTHAN:
        case OP_LESSTHANOREQUAL:
        case OP_GREATERTHANOREQUAL:
        case OP_MIN:
        case OP_MAX:
        case OP_WITHIN:
            NumericOp(code);
            return;
        case OP_RIPEMD160:
        case OP_SHA1:
        case OP_SHA256:
        case OP_HASH160:
        case OP_HASH256: {
            Need(1);
            const Bytes& in = At(1);
            Bytes out;
            if (code == OP_RIPEMD160) {
                const auto h = platform::Ripemd160(in);
                out.assign(h.begin(), h.end());
            } else if (code == OP_SHA1) {
                const auto h = platform::Sha1(in);
                out.assign(h.begin(), h.end());
            } else if (code == OP_SHA256) {
                const auto h = platform::Sha256::Digest(in);
                out.assign(h.begin(), h.end());
            } else if (code == OP_HASH160) {
                out.resize(20);
                RimpHash(in, out);
            } else {
                const auto h = Sha2Sum(in);
                out.assign(h.begin(), h.end());
            }
            At(1) = std::move(out);
            return;
        }
        case OP_CODESEPARATOR:
            code_start_ = script.size() - after.size();
            run_.spend.codeseparator_pos = opcode_pos_;
            return;
        case OP_CHECKSIG:
        case OP_CHECKSIGVERIFY:
        case OP_CHECKSIGADD:
            CheckSig(code, script);
            return;
        case OP_CHECKMULTISIG:
        case OP_CHECKMULTISIGVERIFY:
            CheckMultisig(code, script);
            return;
        default:
            if (code >= OP_1 && code <= OP_16) {
                PushNum(code - (OP_1 - 1));
                return;
            }
            throw Fail{ScriptError::BAD_OPCODE};
    }
    // The NOPs left for upgrades.
    if ((flags_ & SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_NOPS) != 0) {
        throw Fail{ScriptError::DISCOURAGE_UPGRADABLE_NOPS};
    }
}

bool Machine::ChecksigTapscript(Span sig, Span key) {
    const bool success = !sig.empty();
    if (success) {
        run_.validation_weight_left -= kValidationWeightPerSigop;
        if (run_.validation_weight_left < 0) throw Fail{ScriptError::TAPSCRIPT_VALIDATION_WEIGHT};
    }
    if (key.empty()) throw Fail{ScriptError::TAPSCRIPT_EMPTY_PUBKEY};
    if (key.size() == 32) {
        if (success) {
            const ScriptError e = checker_.CheckSchnorr(sig, key, run_.spend);
            if (e != ScriptError::OK) throw Fail{e};
        }
    } else if ((flags_ & SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_PUBKEYTYPE) != 0) {
        // Keys of other sizes are kept for future key types: they succeed.
        throw Fail{ScriptError::DISCOURAGE_UPGRADABLE_PUBKEYTYPE};
    }
    return success;
}

bool Machine::EvalChecksig(Span sig, Span key, Span script) {
    if (version_ == SigVersion::Tapscript) return ChecksigTapscript(sig, key);
    Bytes code(script.begin() + static_cast<std::ptrdiff_t>(code_start_), script.end());
    if (version_ == SigVersion::Base && FindAndDelete(code, sig) > 0 &&
        (flags_ & SCRIPT_VERIFY_CONST_SCRIPTCODE) != 0) {
        throw Fail{ScriptError::SIG_FINDANDDELETE};
    }
    if (ScriptError e = CheckSignatureEncoding(sig, flags_); e != ScriptError::OK) throw Fail{e};
    if (ScriptError e = CheckPubKeyEncoding(key, flags_, version_); e != ScriptError::OK) {
        throw Fail{e};
    }
    const bool ok = checker_.CheckEcdsa(sig, key, code, version_);
    if (!ok && (flags_ & SCRIPT_VERIFY_NULLFAIL) != 0 && !sig.empty()) {
        throw Fail{ScriptError::NULLFAIL};
    }
    return ok;
}

void Machine::CheckSig(std::uint8_t op, Span script) {
    if (op == OP_CHECKSIGADD) {
        if (Legacy()) throw Fail{ScriptError::BAD_OPCODE};
        Need(3);
        const std::int64_t n = Num(2);
        const bool ok = EvalChecksig(At(3), At(1), script);
        stack_.resize(stack_.size() - 3);
        PushNum(n + (ok ? 1 : 0));
        return;
    }
    Need(2);
    const bool ok = EvalChecksig(At(2), At(1), script);
    Pop();
    Pop();
    PushBool(ok);
    if (op == OP_CHECKSIGVERIFY) {
        if (!ok) throw Fail{ScriptError::CHECKSIGVERIFY};
        Pop();
    }
}

void Machine::CheckMultisig(std::uint8_t op, Span script) {
    if (version_ == SigVersion::Tapscript) throw Fail{ScriptError::TAPSCRIPT_CHECKMULTISIG};
    // Stack, top down: key count, keys, signature count, signatures, and one
    // extra item (the dummy an old fault makes it pop).
    std::size_t i = 1;
    Need(i);
    std::int64_t keys = Num(i);
    if (keys < 0 || keys > kMaxPubkeysPerMultisig) throw Fail{ScriptError::PUBKEY_COUNT};
    op_count_ += static_cast<int>(keys);
    if (op_count_ > kMaxOpsPerScript) throw Fail{ScriptError::OP_COUNT};
    std::size_t key_at = ++i;
    // Items from the top that NULLFAIL leaves alone: the counts and keys.
    std::size_t not_signatures = static_cast<std::size_t>(keys) + 2;
    i += static_cast<std::size_t>(keys);
    Need(i);
    std::int64_t sigs = Num(i);
    if (sigs < 0 || sigs > keys) throw Fail{ScriptError::SIG_COUNT};
    std::size_t sig_at = ++i;
    i += static_cast<std::size_t>(sigs);
    Need(i);

    Bytes code(script.begin() + static_cast<std::ptrdiff_t>(code_start_), script.end());
    if (version_ == SigVersion::Base) {
        for (std::int64_t k = 0; k < sigs; ++k) {
            if (FindAndDelete(code, At(sig_at + static_cast<std::size_t>(k))) > 0 &&
                (flags_ & SCRIPT_VERIFY_CONST_SCRIPTCODE) != 0) {
                throw Fail{ScriptError::SIG_FINDANDDELETE};
            }
        }
    }
    bool success = true;
    while (success && sigs > 0) {
        const Bytes& sig = At(sig_at);
        const Bytes& key = At(key_at);
        if (ScriptError e = CheckSignatureEncoding(sig, flags_); e != ScriptError::OK)
            throw Fail{e};
        if (ScriptError e = CheckPubKeyEncoding(key, flags_, version_); e != ScriptError::OK) {
            throw Fail{e};
        }
        if (checker_.CheckEcdsa(sig, key, code, version_)) {
            ++sig_at;
            --sigs;
        }
        ++key_at;
        --keys;
        // Keys are tried in order: too few left for the signatures left.
        if (sigs > keys) success = false;
    }
    // Pop everything but the dummy; under NULLFAIL a failed check must leave
    // every signature empty.
    while (i-- > 1) {
        if (!success && (flags_ & SCRIPT_VERIFY_NULLFAIL) != 0 && not_signatures == 0 &&
            !At(1).empty()) {
            throw Fail{ScriptError::NULLFAIL};
        }
        if (not_signatures > 0) --not_signatures;
        Pop();
    }
    if (stack_.empty()) throw Fail{ScriptError::INVALID_STACK_OPERATION};
    if ((flags_ & SCRIPT_VERIFY_NULLDUMMY) != 0 && !At(1).empty()) {
        throw Fail{ScriptError::SIG_NULLDUMMY};
    }
    Pop();
    PushBool(success);
    if (op == OP_CHECKMULTISIGVERIFY) {
        if (!success) throw Fail{ScriptError::CHECKMULTISIGVERIFY};
        Pop();
    }
}

// The serialised size of a witness stack, which sets tapscript's budget.
std::int64_t WitnessSize(const Witness& witness) {
    return static_cast<std::int64_t>(SerializeWitness(witness).size());
}

// Runs a witness script (version 0 or tapscript) on the stack the witness
// gave it; it must leave exactly one true item.
ScriptError ExecuteWitnessScript(Stack stack, Span script, std::uint32_t flags,
                                 const SignatureChecker& checker, SigVersion version,
                                 ScriptRun& run) {
    if (version == SigVersion::Tapscript) {
        // An OP_SUCCESSx anywhere makes the script succeed unexecuted; the
        // whole script must read as operations first.
        Span rest = script;
        ScriptOp op;
        while (!rest.empty()) {
            if (!ReadOp(rest, op)) return ScriptError::BAD_OPCODE;
            if (IsOpSuccess(op.opcode)) {
                return (flags & SCRIPT_VERIFY_DISCOURAGE_OP_SUCCESS) != 0
                           ? ScriptError::DISCOURAGE_OP_SUCCESS
                           : ScriptError::OK;
            }
        }
        if (stack.size() > kMaxStackSize) return ScriptError::STACK_SIZE;
    }
    for (const Bytes& item : stack) {
        if (item.size() > kMaxElementSize) return ScriptError::PUSH_SIZE;
    }
    if (ScriptError e = EvalScript(stack, script, flags, checker, version, run);
        e != ScriptError::OK) {
        return e;
    }
    if (stack.size() != 1) return ScriptError::CLEANSTACK;
    if (!CastToBool(stack.back())) return ScriptError::EVAL_FALSE;
    return ScriptError::OK;
}

ScriptError VerifyWitnessProgram(const Witness& witness, const WitnessProgram& wp,
                                 std::uint32_t flags, const SignatureChecker& checker,
                                 bool nested) {
    ScriptRun run;
    if (wp.version == 0) {
        if (wp.program.size() == 32) {
            if (witness.empty()) return ScriptError::WITNESS_PROGRAM_WITNESS_EMPTY;
            const Bytes& script = witness.back();
            const auto hash = platform::Sha256::Digest(script);
            if (!std::equal(hash.begin(), hash.end(), wp.program.begin(), wp.program.end())) {
                return ScriptError::WITNESS_PROGRAM_MISMATCH;
            }
            Stack stack(witness.begin(), witness.end() - 1);
            return ExecuteWitnessScript(std::move(stack), script, flags, checker,
                                        SigVersion::WitnessV0, run);
        }
        if (wp.program.size() == 20) {
            if (witness.size() != 2) return ScriptError::WITNESS_PROGRAM_MISMATCH;
            Hash160Bytes key_hash;
            std::copy(wp.program.begin(), wp.program.end(), key_hash.begin());
            return ExecuteWitnessScript(witness, P2pkhScript(key_hash), flags, checker,
                                        SigVersion::WitnessV0, run);
        }
        return ScriptError::WITNESS_PROGRAM_WRONG_LENGTH;
    }
    if (wp.version == 1 && wp.program.size() == 32 && !nested) {
        if ((flags & SCRIPT_VERIFY_TAPROOT) == 0) return ScriptError::OK;
        if (witness.empty()) return ScriptError::WITNESS_PROGRAM_WITNESS_EMPTY;
        std::size_t items = witness.size();
        // An annex: a last item starting 0x50 under at least one other.
        if (items >= 2 && !witness.back().empty() && witness.back()[0] == kAnnexTag) {
            Bytes annex;
            PutVarBytes(annex, witness.back());
            run.spend.annex_hash = platform::Sha256::Digest(annex);
            --items;
        }
        if (items == 1) {
            // Key path: one signature under the output key.
            return checker.CheckSchnorr(witness[0], wp.program, run.spend);
        }
        const Bytes& control = witness[items - 1];
        const Bytes& script = witness[items - 2];
        if (control.size() < kControlBaseSize || control.size() > kControlMaxSize ||
            (control.size() - kControlBaseSize) % kControlNodeSize != 0) {
            return ScriptError::TAPROOT_WRONG_CONTROL_SIZE;
        }
        const std::uint8_t leaf_version = control[0] & 0xfe;
        const auto leaf_hash = TapLeafHash(leaf_version, script);
        if (!VerifyTaprootCommitment(control, wp.program, leaf_hash)) {
            return ScriptError::WITNESS_PROGRAM_MISMATCH;
        }
        if (leaf_version == kTapscriptLeafVersion) {
            run.spend.leaf_hash = leaf_hash;
            run.validation_weight_left = WitnessSize(witness) + kValidationWeightOffset;
            Stack stack(witness.begin(), witness.begin() + static_cast<std::ptrdiff_t>(items - 2));
            return ExecuteWitnessScript(std::move(stack), script, flags, checker,
                                        SigVersion::Tapscript, run);
        }
        return (flags & SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_TAPROOT_VERSION) != 0
                   ? ScriptError::DISCOURAGE_UPGRADABLE_TAPROOT_VERSION
                   : ScriptError::OK;
    }
    // Versions and sizes without rules yet: anyone can spend them.
    return (flags & SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM) != 0
               ? ScriptError::DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM
               : ScriptError::OK;
}

}  // namespace

Bytes PushOf(Span data) {
    Bytes out;
    const std::size_t n = data.size();
    if (n < OP_PUSHDATA1) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n <= 0xff) {
        out = {OP_PUSHDATA1, static_cast<std::uint8_t>(n)};
    } else if (n <= 0xffff) {
        out = {OP_PUSHDATA2, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
    } else {
        out.push_back(OP_PUSHDATA4);
        PutLE(out, n, 4);
    }
    PutBytes(out, data);
    return out;
}

std::optional<WitnessProgram> AsWitnessProgram(Span script) {
    if (script.size() < 4 || script.size() > 42) return std::nullopt;
    if (script[0] != OP_0 && (script[0] < OP_1 || script[0] > OP_16)) return std::nullopt;
    if (static_cast<std::size_t>(script[1]) + 2 != script.size()) return std::nullopt;
    return WitnessProgram{script[0] == OP_0 ? 0 : script[0] - (OP_1 - 1), script.subspan(2)};
}

bool IsPayToScriptHash(Span script) {
    return script.size() == 23 && script[0] == OP_HASH160 && script[1] == 20 &&
           script[22] == OP_EQUAL;
}

bool IsPushOnly(Span script) {
    ScriptOp op;
    while (!script.empty()) {
        if (!ReadOp(script, op) || op.opcode > OP_16) return false;
    }
    return true;
}

ScriptError EvalScript(Stack& stack, Span script, std::uint32_t flags,
                       const SignatureChecker& checker, SigVersion version, ScriptRun& run) {
    return Machine(stack, flags, checker, version, run).Run(script);
}

ScriptError VerifyScript(Span script_sig, Span script_pubkey, const Witness& witness,
                         std::uint32_t flags, const SignatureChecker& checker) {
    if ((flags & SCRIPT_VERIFY_SIGPUSHONLY) != 0 && !IsPushOnly(script_sig)) {
        return ScriptError::SIG_PUSHONLY;
    }
    ScriptRun run;
    Stack stack;
    if (ScriptError e = EvalScript(stack, script_sig, flags, checker, SigVersion::Base, run);
        e != ScriptError::OK) {
        return e;
    }
    Stack after_sig;
    if ((flags & SCRIPT_VERIFY_P2SH) != 0) after_sig = stack;
    if (ScriptError e = EvalScript(stack, script_pubkey, flags, checker, SigVersion::Base, run);
        e != ScriptError::OK) {
        return e;
    }
    if (stack.empty() || !CastToBool(stack.back())) return ScriptError::EVAL_FALSE;

    bool had_witness = false;
    if ((flags & SCRIPT_VERIFY_WITNESS) != 0) {
        if (const auto wp = AsWitnessProgram(script_pubkey)) {
            had_witness = true;
            if (!script_sig.empty()) return ScriptError::WITNESS_MALLEATED;
            if (ScriptError e = VerifyWitnessProgram(witness, *wp, flags, checker, false);
                e != ScriptError::OK) {
                return e;
            }
            // The stack of a witness spend is not the script's to keep clean.
            stack.resize(1);
        }
    }

    if ((flags & SCRIPT_VERIFY_P2SH) != 0 && IsPayToScriptHash(script_pubkey)) {
        if (!IsPushOnly(script_sig)) return ScriptError::SIG_PUSHONLY;
        stack = std::move(after_sig);
        // The script pubkey hashed the top item, so the stack is not empty.
        const Bytes redeem = std::move(stack.back());
        stack.pop_back();
        if (ScriptError e = EvalScript(stack, redeem, flags, checker, SigVersion::Base, run);
            e != ScriptError::OK) {
            return e;
        }
        if (stack.empty() || !CastToBool(stack.back())) return ScriptError::EVAL_FALSE;
        if ((flags & SCRIPT_VERIFY_WITNESS) != 0) {
            if (const auto wp = AsWitnessProgram(redeem)) {
                had_witness = true;
                // The scriptSig must be the redeem script's push and no more.
                const Bytes push = PushOf(redeem);
                if (!std::equal(script_sig.begin(), script_sig.end(), push.begin(), push.end())) {
                    return ScriptError::WITNESS_MALLEATED_P2SH;
                }
                if (ScriptError e = VerifyWitnessProgram(witness, *wp, flags, checker, true);
                    e != ScriptError::OK) {
                    return e;
                }
                stack.resize(1);
            }
        }
    }

    if ((flags & SCRIPT_VERIFY_CLEANSTACK) != 0 && stack.size() != 1) {
        return ScriptError::CLEANSTACK;
    }
    if ((flags & SCRIPT_VERIFY_WITNESS) != 0 && !had_witness && !witness.empty()) {
        return ScriptError::WITNESS_UNEXPECTED;
    }
    return ScriptError::OK;
}

ScriptError VerifyInput(const Transaction& tx, std::size_t index, std::span<const TxOut> spent,
                        std::uint32_t flags) {
    if (index >= tx.inputs.size() || spent.size() != tx.inputs.size()) {
        return ScriptError::UNKNOWN_ERROR;
    }
    const SignatureChecker checker(tx, index, spent);
    const TxIn& in = tx.inputs[index];
    return VerifyScript(in.script_sig, spent[index].script_pubkey, in.witness, flags, checker);
}

}  // namespace velqor::btc
