// Consumer of velqor/velqor.h alone: a key pair, a signature and its check.
#include <velqor/velqor.h>

int main() {
    const velqor::Result<velqor::BtcKey> key = velqor::GenerateKeyPair();
    if (!key) return 1;
    const velqor::Result<std::string> signature = velqor::SignMessage("m", key->Private);
    if (!signature) return 1;
    const velqor::Result<velqor::MessageCheck> check =
        velqor::VerifyMessage("m", *signature, key->Address);
    return check && check->type == velqor::AddressType::P2PKH ? 0 : 1;
}
