/*
 * Exposes VELQOR_VERSION_STRING through a function, as a string view that doesn't own its
 * characters.
 */
#include "velqor/version.h"

namespace velqor {

std::string_view Version() {
    return VELQOR_VERSION_STRING;
}

}  // namespace velqor
