// Consumer of velqor/bytes.h alone.
#include <velqor/bytes.h>

int main() {
    const velqor::Bytes bytes(velqor::AsBytes("ab").begin(), velqor::AsBytes("ab").end());
    return bytes == velqor::Bytes{'a', 'b'} ? 0 : 1;
}
