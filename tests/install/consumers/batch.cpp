// Consumer of velqor/batch.h alone: one signed message checked in a batch.
#include <velqor/batch.h>

#include <vector>

int main() {
    const velqor::Result<velqor::BtcKey> key = velqor::GenerateKeyPair();
    if (!key) return 1;
    const velqor::Result<std::string> signature = velqor::SignMessage("m", key->Private);
    if (!signature) return 1;
    const std::vector<velqor::BatchItem> items = {{"m", *signature, key->Address},
                                                  {"n", *signature, key->Address}};
    const std::vector<velqor::Verdict> verdicts = velqor::VerifyBatch(items, 2);
    return verdicts.size() == 2 && verdicts[0].valid() && !verdicts[1].valid() &&
                   verdicts[1].check.error().kind() == velqor::ErrorKind::Invalid
               ? 0
               : 1;
}
