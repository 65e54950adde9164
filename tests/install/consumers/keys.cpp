// Consumer of velqor/keys.h alone: the key of 32 bytes, its WIF text back and
// its Taproot output key.
#include <velqor/keys.h>

#include <array>
#include <cstdint>

int main() {
    std::array<std::uint8_t, 32> bytes{};
    bytes[31] = 1;
    const velqor::Result<velqor::BtcKey> key =
        velqor::KeyFromBytes(bytes, velqor::Network::Main, true);
    const velqor::Result<std::string> wif = velqor::EncodeWif(bytes, velqor::Network::Main, true);
    if (!key || !wif || key->Private != *wif) return 1;
    const velqor::Result<velqor::XOnlyKey> output = velqor::TaprootOutputKeyOf(key->Pub);
    return output ? 0 : 1;
}
