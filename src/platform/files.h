// Small files read whole, the signature by which the library tells that a
// file it read has changed (the map's .convert files, GTK's settings.ini),
// and the one rule by which both readers decide to read their files anew.
#ifndef XDGDIRECTORY_FILES_H
#define XDGDIRECTORY_FILES_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

namespace files {

// The whole of a regular file of at most `maxSize` bytes, NUL after it, in
// malloc's memory; null where it is none, is larger, or cannot be read.  A
// FIFO or device is never opened for reading.
char* read(const char* path, size_t maxSize, size_t* size);

// How a file read a line at a time went.
enum class Lines {
    kRead,        // every line was handed on
    kUnreadable,  // missing, no regular file, or a read failed
    kRefused,     // a line longer than the bound, or a NUL byte (readers split such files their own ways)
};

// Hands each line of the regular file `path` (without its '\n') to
// line(context, text, length), read a block at a time, so that a file of
// any size is read in memory bounded by `maxLine`.  A FIFO or device is
// never opened for reading.
Lines forEachLine(const char* path, size_t maxLine, void (*line)(void* context, const char* text, size_t length),
                  void* context);

// FNV-1a, to build a signature from.
constexpr uint64_t kFnvOffset = 14695981039346656037u;
uint64_t hash(uint64_t h, const void* data, size_t length);

// Adds a file's identity, size and times to a signature.
uint64_t hashStat(uint64_t h, const struct stat& st);

// Whether a library may be left to open `path` itself: it is missing, or a
// regular file.  A FIFO, a device or a folder there would hold a blocking
// open for ever, or fail it unlike a missing file.
bool openable(const char* path);

// What a reader of watched files keeps to know when to read them anew.
// Constant-initialise it; guard it as the reader's own state.
struct Watch {
    bool read;             // read once at least
    uint64_t environment;  // environmentOf() the variables that name the files, when read
    uint64_t signature;    // the files' signature, when read
    int64_t checkedMs;     // when the signature was last compared
};

// The signature of the values of the environment variables `names` (unset
// and empty told apart), in their order.
uint64_t environmentOf(const char* const* names, size_t count);

// How often, at most, a reader compares its files' signature: a few stat()
// calls, made by the renewer while lookups ask for renewals, so that a
// rewritten file shows within this and a renewal's interval (0.25 s).
constexpr int kCheckEveryMs = 150;

// The rule: the files are to be read anew where they never were, where the
// variables that name them (`environment`, of environmentOf) changed since,
// which is compared at every call, or where `signatureNow()` differs from
// the signature they were read with, which is compared at most every
// kCheckEveryMs (at `nowMs`).  Where it says so, the caller reads them and calls
// readAt() with the signature it read them with.
template <class Signature>
bool stale(Watch& watch, uint64_t environment, int64_t nowMs, Signature&& signatureNow) {
    if (!watch.read || environment != watch.environment) return true;
    if (nowMs - watch.checkedMs < kCheckEveryMs) return false;
    watch.checkedMs = nowMs;
    return signatureNow() != watch.signature;
}

inline void readAt(Watch& watch, uint64_t environment, uint64_t signature, int64_t nowMs) {
    watch = {true, environment, signature, nowMs};
}

}  // namespace files

#endif
