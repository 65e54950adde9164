#pragma once

#include <iosfwd>
#include <string_view>

namespace demo {

// The message that the demonstration signs and verifies.
inline constexpr std::string_view kMessage = "This is an example of a signed message.";

// Generates a key pair, prints it, signs kMessage with it, prints the
// signature, verifies it against the key's address and prints the outcome,
// one value per line on out. An error is printed as its text and ends the run.
void Run(std::ostream& out);

}  // namespace demo
