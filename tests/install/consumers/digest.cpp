// Consumer of velqor/digest.h alone.
#include <velqor/digest.h>

int main() {
    return velqor::MessageDigest("a") != velqor::MessageDigest("b") ? 0 : 1;
}
