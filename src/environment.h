// The process environment as a source of answers.
#ifndef XDGDIRECTORY_ENVIRONMENT_H
#define XDGDIRECTORY_ENVIRONMENT_H

namespace environment {

// The current value of the variable `name`, read afresh with getenv, as the
// bytes stand in the environment; null where it is unset or empty, or where
// `name` holds '=' (getenv matches "NAME=" as a prefix, so such a name would
// find the tail of another variable's value: no variable has such a name).
// The value points into the environment, not into `name`.
const char* value(const char* name);

}  // namespace environment

#endif
