#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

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
// functions that clear each block before freeing or moving it. A program that
// sets GMP memory functions of its own replaces these and takes that duty
// over. Texts and bytes a caller passes in or keeps are the caller's to clear
// (Wipe and WipeString in secret.h).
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

// Signed messages for every address type a single key is paid to, in the
// three signature formats wallets produce: the 65-byte compact signature with
// its BIP-137 headers, and the BIP-322 simple (witness) and full (to_sign
// transaction) forms.

enum class AddressType { P2PKH, P2SH_P2WPKH, P2WPKH, P2TR };
enum class SignatureFormat { Compact, Bip322Simple, Bip322Full };

struct MessageCheck {
    AddressType type;        // the type of the address that was checked
    SignatureFormat format;  // the format the signature was in
};

// Verifies a signature in any supported format against an address of any supported type.
// The value is always a successful check; every failure is an error with its text.
[[nodiscard]] Result<MessageCheck> VerifyMessage(std::string_view message,
                                                 std::string_view signature,
                                                 std::string_view address);
// Signs for the address of the given type of the WIF key (network from the WIF's version).
// Compact with P2PKH returns exactly what SignMessage returns for the same key and random
// source; Compact with P2SH_P2WPKH / P2WPKH uses headers 35-38 / 39-42; Compact with P2TR is
// an error. P2PKH under BIP-322 is its legacy form: either BIP-322 format with P2PKH gives the
// compact signature, which VerifyMessage reports as Compact.
[[nodiscard]] Result<std::string> SignMessageAs(std::string_view message,
                                                std::string_view privatekey, AddressType type,
                                                SignatureFormat format);
// The address of the given type for the WIF key.
[[nodiscard]] Result<std::string> AddressOf(std::string_view privatekey, AddressType type);
// The name of an address type: "P2PKH", "P2SH-P2WPKH", "P2WPKH" or "P2TR".
[[nodiscard]] std::string_view AddressTypeName(AddressType type);
// What a check found, in words: the address type and the format, such as
// "P2WPKH, BIP-322 simple".
[[nodiscard]] std::string Describe(const MessageCheck& check);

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
