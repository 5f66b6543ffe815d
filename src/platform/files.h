// Small files read whole, and the signature by which the library tells that
// a file it read has changed (the map's .convert files, GTK's settings.ini).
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

// FNV-1a, to build a signature from.
constexpr uint64_t kFnvOffset = 14695981039346656037u;
uint64_t hash(uint64_t h, const void* data, size_t length);

// Adds a file's identity, size and times to a signature.
uint64_t hashStat(uint64_t h, const struct stat& st);

}  // namespace files

#endif
