// Consumer of velqor/btc/addr.h alone: the address parser.
#include <velqor/btc/addr.h>

int main() {
    const velqor::Result<velqor::btc::BtcAddr> addr =
        velqor::btc::NewAddrFromString("1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH");
    return addr && addr->Version == 0 ? 0 : 1;
}
