#include "demo/demo.h"

#include <ostream>
#include <string>

#include "velqor/velqor.h"

namespace demo {

void Run(std::ostream& out) {
    velqor::Result<velqor::BtcKey> key = velqor::GenerateKeyPair();
    if (!key) {
        out << key.error().message() << '\n';
        return;
    }
    key->Dump(out);

    velqor::Result<std::string> sig = velqor::SignMessage(kMessage, key->Private);
    if (!sig) {
        out << sig.error().message() << '\n';
        return;
    }
    out << *sig << '\n';

    velqor::Result<bool> ok = velqor::VerifySignature(kMessage, *sig, key->Address);
    if (!ok) {
        out << ok.error().message() << '\n';
        return;
    }
    out << (*ok ? "true" : "false") << '\n';
}

}  // namespace demo
