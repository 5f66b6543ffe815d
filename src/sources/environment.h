// The process environment as a source of answers.  Defined inline: a lookup
// is one getenv, and one scan of the name where getenv found something.
#ifndef XDGDIRECTORY_ENVIRONMENT_H
#define XDGDIRECTORY_ENVIRONMENT_H

#include <stdlib.h>

#include "formats/byte_scan.h"

namespace environment {

// The current value of the variable `name`, read afresh with getenv, as the
// bytes stand in the environment; null where it is unset or empty, or where
// `name` holds '=' (getenv matches "NAME=" as a prefix, so such a name would
// find the tail of another variable's value: no variable has such a name).
// The value points into the environment, not into `name`.
inline const char* value(const char* name) {
    const char* const found = getenv(name);
    if (found == nullptr || found[0] == '\0') return nullptr;
    // Checked only once getenv found something, so an unset lookup costs nothing more.
    if (byte_scan::holds(name, '=')) return nullptr;
    return found;
}

}  // namespace environment

#endif
