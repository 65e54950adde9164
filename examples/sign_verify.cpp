// Makes a key pair, signs a message with it and checks the signature.
#include <velqor/velqor.h>

#include <iostream>
#include <string>

int main() {
    // A new key for the main network with a compressed public key (the defaults).
    const velqor::Result<velqor::BtcKey> key = velqor::GenerateKeyPair();
    if (!key) {
        std::cerr << key.error().message() << '\n';
        return 1;
    }
    std::cout << "address:   " << key->Address << '\n';

    const std::string message = "Meet me at noon.";
    const velqor::Result<std::string> signature = velqor::SignMessage(message, key->Private);
    if (!signature) {
        std::cerr << signature.error().message() << '\n';
        return 1;
    }
    std::cout << "signature: " << *signature << '\n';

    // Whoever has the message, the signature and the address can check them.
    const velqor::Result<bool> verified =
        velqor::VerifySignature(message, *signature, key->Address);
    if (!verified) {
        std::cerr << verified.error().message() << '\n';
        return 1;
    }
    std::cout << "verified:  true\n";

    // Another message does not verify, and the error says why.
    const velqor::Result<bool> other =
        velqor::VerifySignature("Meet me at one.", *signature, key->Address);
    if (other) {
        std::cerr << "a changed message verified\n";
        return 1;
    }
    std::cout << "changed:   " << other.error().message() << '\n';
    return 0;
}
