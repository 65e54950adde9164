// Consumer of velqor/script.h alone.
#include <velqor/script.h>

int main() {
    const velqor::Result<std::uint32_t> flags = velqor::ParseScriptFlags("P2SH,WITNESS");
    return flags && *flags != 0 ? 0 : 1;
}
