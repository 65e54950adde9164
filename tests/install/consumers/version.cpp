// Consumer of velqor/version.h alone: the macros and the library agree.
#include <velqor/version.h>

int main() {
    static_assert(VELQOR_VERSION_NUMBER ==
                  VELQOR_VERSION_MAJOR * 10000 + VELQOR_VERSION_MINOR * 100 + VELQOR_VERSION_PATCH);
    return velqor::Version() == VELQOR_VERSION_STRING ? 0 : 1;
}
