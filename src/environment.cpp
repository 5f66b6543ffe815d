#include "environment.h"

#include <stdlib.h>
#include <string.h>

namespace environment {

const char* value(const char* name) {
    const char* const found = getenv(name);
    if (found == nullptr || found[0] == '\0') return nullptr;
    // Checked only once getenv found something, so an unset lookup costs nothing more.
    if (strchr(name, '=') != nullptr) return nullptr;
    return found;
}

}  // namespace environment
