/*
 * Turns a script error code into a fixed pair of strings: its name and a sentence for the user. It
 * keeps no state, and the order of the cases has no effect. The code in script_sign.cpp joins the
 * two as "NAME (text)", both for a script over the size limit and when no stack it tried satisfies
 * the script, so the halves have to make sense next to each other.
 */
#include "velqor/btc/script_error.h"

#include "velqor/result.h"

namespace velqor::btc {

// The name half repeats the enumerator's spelling, which the compiler does not check, so a renamed
// enumerator needs its string changed by hand.
ScriptErrorInfo DescribeScriptError(ScriptError e) {
    // No default: a new case without its text does not compile.
    switch (e) {
        case ScriptError::OK:
            return {"OK", "No error"};
        case ScriptError::UNKNOWN_ERROR:
            return {"UNKNOWN_ERROR", "Unknown error"};
        // The script ran to its end, but its top item reads as false. By CastToBool that covers an
        // empty item, 0x00 and the negative zero 0x80.
        case ScriptError::EVAL_FALSE:
            return {
                "EVAL_FALSE",
                "Script evaluated without error but finished with a false/empty top stack element"};
        case ScriptError::OP_RETURN:
            return {"OP_RETURN", "OP_RETURN was encountered"};
        case ScriptError::SCRIPT_SIZE:
            return {"SCRIPT_SIZE", "Script is too big"};
        case ScriptError::PUSH_SIZE:
            return {"PUSH_SIZE", "Push value size limit exceeded"};
        case ScriptError::OP_COUNT:
            return {"OP_COUNT", "Operation limit exceeded"};
        case ScriptError::STACK_SIZE:
            return {"STACK_SIZE", "Stack size limit exceeded"};
        // A multisig check reads its key count first and then bounds the signature count by it: 3
        // signatures of 2 keys end here, a negative key count ends in PUBKEY_COUNT.
        case ScriptError::SIG_COUNT:
            return {"SIG_COUNT", "Signature count negative or greater than pubkey count"};
        case ScriptError::PUBKEY_COUNT:
            return {"PUBKEY_COUNT", "Pubkey count negative or limit exceeded"};
        case ScriptError::VERIFY:
            return {"VERIFY", "Script failed an OP_VERIFY operation"};
        // This code and the three after it are kept apart by opcode because such an opcode stops
        // the script at once, where its plain form would leave false on the stack for later code
        // to use.
        case ScriptError::EQUALVERIFY:
            return {"EQUALVERIFY", "Script failed an OP_EQUALVERIFY operation"};
        case ScriptError::CHECKMULTISIGVERIFY:
            return {"CHECKMULTISIGVERIFY", "Script failed an OP_CHECKMULTISIGVERIFY operation"};
        case ScriptError::CHECKSIGVERIFY:
            return {"CHECKSIGVERIFY", "Script failed an OP_CHECKSIGVERIFY operation"};
        case ScriptError::NUMEQUALVERIFY:
            return {"NUMEQUALVERIFY", "Script failed an OP_NUMEQUALVERIFY operation"};
        case ScriptError::BAD_OPCODE:
            return {"BAD_OPCODE", "Opcode missing or not understood"};
        case ScriptError::DISABLED_OPCODE:
            return {"DISABLED_OPCODE", "Attempted to use a disabled opcode"};
        case ScriptError::INVALID_STACK_OPERATION:
            return {"INVALID_STACK_OPERATION", "Operation not valid with the current stack size"};
        case ScriptError::INVALID_ALTSTACK_OPERATION:
            return {"INVALID_ALTSTACK_OPERATION",
                    "Operation not valid with the current altstack size"};
        case ScriptError::UNBALANCED_CONDITIONAL:
            return {"UNBALANCED_CONDITIONAL", "Invalid OP_IF construction"};
        case ScriptError::NEGATIVE_LOCKTIME:
            return {"NEGATIVE_LOCKTIME", "Negative locktime"};
        case ScriptError::UNSATISFIED_LOCKTIME:
            return {"UNSATISFIED_LOCKTIME", "Locktime requirement not satisfied"};
        case ScriptError::SIG_HASHTYPE:
            return {"SIG_HASHTYPE", "Signature hash type missing or not understood"};
        case ScriptError::SIG_DER:
            return {"SIG_DER", "Non-canonical DER signature"};
        // An example is the number 5 pushed as a data byte where OP_5 would do; MinimalPush in
        // script_sign.cpp avoids this for 1 to 16.
        case ScriptError::MINIMALDATA:
            return {"MINIMALDATA", "Data push larger than necessary"};
        case ScriptError::SIG_PUSHONLY:
            return {"SIG_PUSHONLY", "Only push operators allowed in signatures"};
        case ScriptError::SIG_HIGH_S:
            return {"SIG_HIGH_S", "Non-canonical signature: S value is unnecessarily high"};
        case ScriptError::SIG_NULLDUMMY:
            return {"SIG_NULLDUMMY", "Dummy CHECKMULTISIG argument must be zero"};
        case ScriptError::PUBKEYTYPE:
            return {"PUBKEYTYPE", "Public key is neither compressed or uncompressed"};
        case ScriptError::CLEANSTACK:
            return {"CLEANSTACK", "Stack size must be exactly one after execution"};
        case ScriptError::MINIMALIF:
            return {"MINIMALIF", "OP_IF/NOTIF argument must be minimal"};
        case ScriptError::NULLFAIL:
            return {"NULLFAIL", "Signature must be zero for failed CHECK(MULTI)SIG operation"};
        // Consensus lets the scripts behind the DISCOURAGE codes pass; they are refused under
        // optional flags so that later rules can give these forms a meaning.
        case ScriptError::DISCOURAGE_UPGRADABLE_NOPS:
            return {"DISCOURAGE_UPGRADABLE_NOPS", "NOPx reserved for soft-fork upgrades"};
        case ScriptError::DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM:
            return {"DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM",
                    "Witness version reserved for soft-fork upgrades"};
        case ScriptError::DISCOURAGE_UPGRADABLE_TAPROOT_VERSION:
            return {"DISCOURAGE_UPGRADABLE_TAPROOT_VERSION",
                    "Taproot version reserved for soft-fork upgrades"};
        case ScriptError::DISCOURAGE_OP_SUCCESS:
            return {"DISCOURAGE_OP_SUCCESS", "OP_SUCCESSx reserved for soft-fork upgrades"};
        case ScriptError::DISCOURAGE_UPGRADABLE_PUBKEYTYPE:
            return {"DISCOURAGE_UPGRADABLE_PUBKEYTYPE",
                    "Public key version reserved for soft-fork upgrades"};
        case ScriptError::WITNESS_PROGRAM_WRONG_LENGTH:
            return {"WITNESS_PROGRAM_WRONG_LENGTH", "Witness program has incorrect length"};
        case ScriptError::WITNESS_PROGRAM_WITNESS_EMPTY:
            return {"WITNESS_PROGRAM_WITNESS_EMPTY", "Witness program was passed an empty witness"};
        // For a script hash the last witness item is hashed with SHA-256 and compared with the
        // 32-byte program.
        case ScriptError::WITNESS_PROGRAM_MISMATCH:
            return {"WITNESS_PROGRAM_MISMATCH", "Witness program hash mismatch"};
        case ScriptError::WITNESS_MALLEATED:
            return {"WITNESS_MALLEATED", "Witness requires empty scriptSig"};
        // A nested spend may hold just one push of the witness program in its scriptSig, as
        // SignForScript builds it for P2SH_P2WSH.
        case ScriptError::WITNESS_MALLEATED_P2SH:
            return {"WITNESS_MALLEATED_P2SH", "Witness requires only-redeemscript scriptSig"};
        case ScriptError::WITNESS_UNEXPECTED:
            return {"WITNESS_UNEXPECTED", "Witness provided for non-witness script"};
        case ScriptError::WITNESS_PUBKEYTYPE:
            return {"WITNESS_PUBKEYTYPE", "Using non-compressed keys in segwit"};
        case ScriptError::SCHNORR_SIG_SIZE:
            return {"SCHNORR_SIG_SIZE", "Invalid Schnorr signature size"};
        // A 65-byte signature may not end in 0x00, since the default hash type is already written
        // as 64 bytes.
        case ScriptError::SCHNORR_SIG_HASHTYPE:
            return {"SCHNORR_SIG_HASHTYPE", "Invalid Schnorr signature hash type"};
        case ScriptError::SCHNORR_SIG:
            return {"SCHNORR_SIG", "Invalid Schnorr signature"};
        case ScriptError::TAPROOT_WRONG_CONTROL_SIZE:
            return {"TAPROOT_WRONG_CONTROL_SIZE", "Invalid Taproot control block size"};
        case ScriptError::TAPSCRIPT_VALIDATION_WEIGHT:
            return {"TAPSCRIPT_VALIDATION_WEIGHT",
                    "Too much signature validation relative to witness weight"};
        case ScriptError::TAPSCRIPT_CHECKMULTISIG:
            return {"TAPSCRIPT_CHECKMULTISIG",
                    "OP_CHECKMULTISIG(VERIFY) is not available in tapscript"};
        case ScriptError::TAPSCRIPT_MINIMALIF:
            return {"TAPSCRIPT_MINIMALIF", "OP_IF/NOTIF argument must be minimal in tapscript"};
        case ScriptError::TAPSCRIPT_EMPTY_PUBKEY:
            return {"TAPSCRIPT_EMPTY_PUBKEY", "Empty public key in tapscript"};
        case ScriptError::OP_CODESEPARATOR:
            return {"OP_CODESEPARATOR", "Using OP_CODESEPARATOR in non-witness script"};
        case ScriptError::SIG_FINDANDDELETE:
            return {"SIG_FINDANDDELETE", "Signature is found in scriptCode"};
        // ReadScriptNum gives one false for both causes, a number past its size limit and a longer
        // encoding than needed, so the text names both.
        case ScriptError::SCRIPTNUM:
            return {"SCRIPTNUM", "Script number overflowed or is not minimally encoded"};
    }
    // An enum class variable can hold a value outside its enumerators through a cast; such a value
    // falls out of the switch to here.
    Fatal("DescribeScriptError: not a script error");
}

}  // namespace velqor::btc
