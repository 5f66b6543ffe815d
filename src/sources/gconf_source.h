// GConf as a source of answers: the user's GConf database, read through the
// default client of libgconf-2.so.4, which is opened at first use.
//
// Where GConf cannot be opened (not installed, a broken file, a library that
// lacks a function), initialise() does nothing and every lookup finds nothing.
// Nothing here prints: GConf's warnings are dropped while it is asked.
#ifndef XDGDIRECTORY_GCONF_SOURCE_H
#define XDGDIRECTORY_GCONF_SOURCE_H

namespace gconf_source {

// Starts GLib's type system, which GConf's client needs (GLib 2.36 and later
// start it by themselves).
void initialise();

enum class Found {
    kString,     // the key holds a string: the answer
    kOtherType,  // the key holds a value of another type
    kRefused,    // a key GConf refuses, or one over 4096 bytes: not asked
    kNothing,    // no value at the key, or GConf is missing or could not answer
};

struct Answer {
    Found found;
    char* value;  // with kString: the string, UTF-8 as GConf stores it; give it to release()
};

// Asks GConf for the string at `key`.  A key that GConf would refuse (it
// aborts the process on one) is not asked; where GConf is missing, it cannot
// tell such keys, and finds nothing.  Lookups take turns on the
// library's lock; a caller that was already waiting when a lookup failed for
// want of the daemon's reply does not ask again, and finds nothing at once.
Answer lookUp(const char* key);

// Frees a value that lookUp() gave.
void release(char* value);

}  // namespace gconf_source

#endif
