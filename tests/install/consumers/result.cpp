// Consumer of velqor/result.h alone: a failed result used as a value throws its error.
#include <velqor/result.h>

int main() {
    const velqor::Result<int> failed = velqor::Error(velqor::ErrorKind::Invalid, "no");
    try {
        (void)*failed;
    } catch (const velqor::BadResultAccess& e) {
        return e.error().kind() == velqor::ErrorKind::Invalid ? 0 : 1;
    }
    return 1;
}
