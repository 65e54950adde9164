// Consumer of velqor/secret.h alone: a secret buffer wiped in place.
#include <velqor/secret.h>

int main() {
    velqor::SecretArray<4> secret;
    secret[0] = 7;
    velqor::Wipe(secret);
    return secret[0] == 0 ? 0 : 1;
}
