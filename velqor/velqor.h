#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velqor/bytes.h"
#include "velqor/result.h"
#include "velqor/secret.h"

// What the library guarantees about secrets (private keys, nonces, seeds and
// their inverses).
//
// Constant time. GenerateKeyPair, SignMessage, SignMessageAs and AddressOf,
// and under them the decoding and encoding of wallet-import texts, the public
// key k*G (secp256k1::BaseMultiply), ECDSA signing (btc::EcdsaSign,
// secp256k1::Signature::Sign on Scalar operands), Schnorr signing and the
// Taproot secret tweak run with no branch and no memory index that depends on
// a secret: the comb reads every table entry, the point additions select
// rather than branch, the field's normalisation and inversion and all scalar
// arithmetic are fixed-width and fixed-path. What may depend on a secret is
// only what is public anyway: the results (public keys, signatures,
// addresses, success or the error text), the length of a wallet-import text,
// and whether a drawn nonce had to be drawn again (about once in 2^128).
// velqor-ct-check (tests/ct) holds the library to this under valgrind.
// Everything else, verification and recovery above all, works on public
// values and takes variable-time paths (GMP, secp256k1::Number, InvVar).
//
// Wiped memory. Every buffer of the library that holds a secret is cleared
// before it is released; BtcKey clears Private and Priv when it is destroyed.
// When the library is loaded it sets GMP's memory functions, once for the
// whole process (mp_set_memory_functions, see WipeGmpMemory in secret.h), to
// functions that clear each block before freeing or moving it; functions that
// another user of GMP set before stay underneath and still allocate and free
// every block. A program that sets GMP memory functions of its own later
// replaces these and takes that duty over. Texts and bytes a caller passes in
// or keeps are the caller's to clear (Wipe and WipeString in secret.h). Memory
// that cannot be had, in GMP and the crypto library too, throws
// std::bad_alloc: the process is not ended for it.
//
// Threads. Every operation may run on any number of threads at once, except
// that these are read without locking and must not be changed while other
// threads use the library: the settings Testnet and Uncompressed, the hooks
// (btc::EC_Verify, platform::RandomSource, UsagePrinter), and the text cache of
// a btc::BtcAddr that several threads share (its first String() fills it).

namespace velqor {

// Package-wide settings, read by GenerateKeyPair; set them before generating.
inline bool Testnet = false;
inline bool Uncompressed = false;

std::uint8_t ver_pubkey();
std::uint8_t ver_secret();

struct BtcKey {
    std::string Private;  // wallet import format
    Bytes Priv;           // 32-byte private key
    std::string Public;   // Pub in lowercase hexadecimal
    Bytes Pub;            // SEC 1 public key, 33 or 65 bytes
    std::string Address;  // Base58Check address

    // The private key's text and bytes are cleared when the record is released.
    ~BtcKey() {
        WipeString(Private);
        Wipe(Priv);
    }

    // Prints the five fields on standard output, one per line; the byte
    // strings as "[" decimal values separated by single spaces "]".
    void Dump() const;
    // The same lines on out.
    void Dump(std::ostream& out) const;
};

Result<BtcKey> GenerateKeyPair();
Result<std::string> SignMessage(std::string_view message, std::string_view privatekey);
// The value is always true; every failure is an error with its text.
Result<bool> VerifySignature(std::string_view message, std::string_view signature,
                             std::string_view address);

// Signed messages for every address type, in the signature formats wallets
// produce: the 65-byte compact signature with its BIP-137 headers, and
// BIP-322 (2.0.0) simple (witness stack), full (to_sign transaction) and proof
// of funds (finalized PSBT) forms.
//
// How a call ends. Every operation returns a value or a velqor::Error, whose
// kind() tells callers what happened without reading its text:
//   a value               valid (VerifyMessage: "valid at time T and age S",
//                         MessageCheck's lock_time and sequence, 0 and 0 for
//                         a signature without time locks)
//   ErrorKind::Invalid    the signature was read and checked and is not valid
//                         for this message and address (BIP-322's "invalid")
//   ErrorKind::Inconclusive  read, but refused only by a rule reserved for
//                         upgrades: a to_sign version other than 0 or 2,
//                         witness versions 2 to 16, an upgradable NOP, an
//                         OP_SUCCESSx, an unknown Taproot leaf version or key
//                         type, an uncompressed witness key (BIP-322's
//                         "inconclusive")
//   ErrorKind::Malformed  an input that does not decode: address, Base64,
//                         witness, transaction, key
//   ErrorKind::Unsupported  a request this library does not make: a signature
//                         format an address type has no form in, signing for a
//                         script hash
//   ErrorKind::Failed     the operation could not run (the random source failed)
// The texts are for people; the README's error table lists them all.

// P2SH is a script-hash address whose spend is not a nested key hash
// (multisig, P2SH-P2WSH, any redeem script); P2WSH a witness script hash.
enum class AddressType { P2PKH, P2SH_P2WPKH, P2WPKH, P2TR, P2SH, P2WSH };
enum class SignatureFormat { Compact, Bip322Simple, Bip322Full, Bip322ProofOfFunds };
enum class Network { Main, Test };

// A new key pair for the network and form given, as GenerateKeyPair makes it
// from the settings; the settings are neither read nor changed, so callers on
// several threads may ask for different networks at once.
Result<BtcKey> GenerateKeyPair(Network network, bool compressed = true);

// An output a proof of funds spends: its transaction id (hexadecimal, in the
// order block explorers show it), its index and its amount in satoshis. The
// output and its amount are the PSBT's own statement, proven only in that
// the signer's scripts spend them: whether the output exists and is unspent
// is not checked against any chain (ask a node).
struct ProvenOutput {
    std::string txid;
    std::uint32_t index = 0;
    std::uint64_t amount = 0;
};

struct MessageCheck {
    AddressType type;             // the type of the address that was checked
    SignatureFormat format;       // the format the signature was in
    std::uint32_t lock_time = 0;  // BIP-322 "valid at time T"
    std::uint32_t sequence = 0;   // "and age S"
    // A proof of funds: the outputs its inputs beside the message's spend, in
    // input order (unchecked against the chain); empty for the other formats.
    std::vector<ProvenOutput> funds = {};
};

// Verifies a signature in any supported format against an address of any supported type.
// A script-hash address whose signature reveals a nested key hash is reported as
// P2SH_P2WPKH. BIP-322 signatures are read with their 2.0.0 prefix ("smp", "ful", "pof")
// and, without one, in the pre-2.0 forms (a witness stack, or a to_sign transaction).
[[nodiscard]] Result<MessageCheck> VerifyMessage(std::string_view message,
                                                 std::string_view signature,
                                                 std::string_view address);

// How SignMessageAs writes a BIP-322 signature.
struct SignOptions {
    // BIP-322 2.0.0's prefix ("smp", "ful"); false writes the unprefixed pre-2.0
    // form, for verifiers not updated yet.
    bool prefixed = true;
    // to_sign's version (0 or 2), lock time and its input's sequence: the full
    // format only ("valid at time T and age S").
    std::uint32_t version = 0;
    std::uint32_t lock_time = 0;
    std::uint32_t sequence = 0;
};

// Signs for the address of the given type of the WIF key (network from the WIF's version).
// Compact with P2PKH returns exactly what SignMessage returns for the same key and random
// source; Compact with P2SH_P2WPKH / P2WPKH uses headers 35-38 / 39-42; Compact with P2TR is
// an error. Simple is for P2WPKH and P2TR (and, unprefixed, the pre-2.0 P2SH_P2WPKH form);
// Full for every key type, P2PKH as the legacy scriptSig spend. ECDSA nonces are
// deterministic (RFC 6979) everywhere but in Compact with P2PKH; Schnorr signatures take
// fresh auxiliary randomness. P2SH and P2WSH are signed with their script
// (SignMessageAsScript), a Taproot script path with its leaf script and internal key
// (SignMessageAsTapscript); proofs of funds are not signed.
[[nodiscard]] Result<std::string> SignMessageAs(std::string_view message,
                                                std::string_view privatekey, AddressType type,
                                                SignatureFormat format);
[[nodiscard]] Result<std::string> SignMessageAs(std::string_view message,
                                                std::string_view privatekey, AddressType type,
                                                SignatureFormat format, const SignOptions& options);
// Signing for an address that pays to a script (multisig, time locks): how
// the output pays to it, the multisig script of a set of keys, the script's
// address, and the signature.
enum class ScriptWrapping { P2WSH, P2SH, P2SH_P2WSH };

// OP_k <key 1> ... <key n> OP_n OP_CHECKMULTISIG for SEC 1 public keys (1 <= k
// <= n <= 16); sorted: the keys in the order of their bytes, as sorted-multisig
// wallets write them (BIP-67), else as given.
[[nodiscard]] Result<Bytes> MultisigScript(std::size_t k, std::vector<Bytes> pubkeys, bool sorted);
// The address of an output that pays to script as wrapped.
[[nodiscard]] Result<std::string> AddressOfScript(std::span<const std::uint8_t> script,
                                                  ScriptWrapping wrapping, Network network);
// Signs message for the address of script (the witness script, or for P2SH the
// redeem script) with the WIF keys at hand, in BIP-322 full (any wrapping) or
// simple (P2WSH only). Each key of the script that is at hand signs with
// SIGHASH_ALL and RFC 6979 nonces: a k-of-n multisig script takes the first k
// signatures in the script's order of keys (more keys than k may be given);
// any other script one signature, under which the first of nothing, OP_TRUE
// and an empty item (an IF's two branches) that satisfies it is written. The
// spend is checked by the script interpreter under BIP-322's rules before it
// is given. A time-lock script needs its lock time (OP_CHECKLOCKTIMEVERIFY) or,
// with version 2, its sequence (OP_CHECKSEQUENCEVERIFY) in options.
[[nodiscard]] Result<std::string> SignMessageAsScript(std::string_view message,
                                                      std::span<const std::string> privatekeys,
                                                      std::span<const std::uint8_t> script,
                                                      ScriptWrapping wrapping,
                                                      SignatureFormat format,
                                                      const SignOptions& options = {});
// Taproot script path, for a tree of one leaf (version 0xc0) holding script
// under the 32-byte x-only internal_key: the output's address, and a BIP-322
// full or simple signature. The script's 32-byte keys that are at hand sign
// BIP-340 with SIGHASH_DEFAULT and fresh auxiliary randomness; the stacks
// tried, the check by the interpreter, the options and the errors are those of
// SignMessageAsScript for a script that is not a multisig script. A malformed
// internal key is a Malformed error.
[[nodiscard]] Result<std::string> AddressOfTapscript(std::span<const std::uint8_t> internal_key,
                                                     std::span<const std::uint8_t> script,
                                                     Network network);
[[nodiscard]] Result<std::string> SignMessageAsTapscript(std::string_view message,
                                                         std::span<const std::string> privatekeys,
                                                         std::span<const std::uint8_t> internal_key,
                                                         std::span<const std::uint8_t> script,
                                                         SignatureFormat format,
                                                         const SignOptions& options = {});

// The address of the given type for the WIF key (one of the four key types).
[[nodiscard]] Result<std::string> AddressOf(std::string_view privatekey, AddressType type);

// An address read: its type (a script hash is P2SH: whether it nests a key hash shows only
// in a signature), its network and its program (key hash, script hash or Taproot key).
struct AddressInfo {
    AddressType type;
    Network network;
    Bytes program;
};
[[nodiscard]] Result<AddressInfo> ParseAddress(std::string_view address);

// Names: "P2PKH", "P2SH-P2WPKH", "P2WPKH", "P2TR", "P2SH", "P2WSH"; "compact",
// "bip322-simple", "bip322-full", "bip322-pof". The parsers take them in any case and give
// a Malformed error for any other text.
[[nodiscard]] std::string_view AddressTypeName(AddressType type);
[[nodiscard]] Result<AddressType> ParseAddressType(std::string_view name);
[[nodiscard]] std::string_view SignatureFormatName(SignatureFormat format);
[[nodiscard]] Result<SignatureFormat> ParseSignatureFormat(std::string_view name);
// What a check found, in words: the address type and the format, such as
// "P2WPKH, BIP-322 simple", ", valid at time T and age S" when either is not 0, and for a
// proof of funds ", proving N outputs of A satoshis (unchecked against the chain)".
[[nodiscard]] std::string Describe(const MessageCheck& check);
// BIP-322's message hash: the tagged hash "BIP0322-signed-message" of the message's bytes.
[[nodiscard]] std::array<std::uint8_t, 32> Bip322MessageHash(std::string_view message);

// The process's registry of command-line options. VerifySignature writes its
// usage summary to standard error when an address does not parse; with no
// options registered the summary is empty and nothing is written.
void RegisterOption(std::string_view name, std::string_view help);
void ClearOptions();
// Replaceable printer of the summary (tests capture it); when empty, the
// registered options are written to standard error.
inline std::function<void()> UsagePrinter;
void PrintUsage();

}  // namespace velqor

// Keys from raw bytes, wallet-import texts, x-only and Taproot output keys.
#include "velqor/keys.h"  // IWYU pragma: export
