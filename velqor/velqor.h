#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "velqor/bytes.h"
#include "velqor/result.h"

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

    // Prints the five fields on standard output, one per line.
    void Dump() const;
};

Result<BtcKey> GenerateKeyPair();
Result<std::string> SignMessage(std::string_view message, std::string_view privatekey);
// The value is always true; every failure is an error with its text.
Result<bool> VerifySignature(std::string_view message, std::string_view signature,
                             std::string_view address);

// The usage summary that VerifySignature writes to standard error when an
// address does not parse. Empty until a program registers its options.
inline std::function<void()> UsagePrinter;

}  // namespace velqor
