/*
 * Reads small regular files whole or line by line, and builds 64-bit signatures that tell when
 * files or environment variables have changed. Both readers open without blocking, then check the
 * type on the open descriptor, so the file checked is the file read. The signature functions share
 * one running hash: each takes the value so far and returns it extended, so the order of calls
 * matters.
 */
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace files {

char* read(const char* path, size_t maxSize, size_t* size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    char* data = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= maxSize) {
        const size_t length = static_cast<size_t>(st.st_size);
        data = static_cast<char*>(malloc(length + 1));
        size_t done = 0;
        while (data != nullptr && done < length) {
            const ssize_t got = ::read(fd, data + done, length - done);
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        if (data != nullptr) {
            // The count is of bytes actually read, which is below the fstat size if the file
            // shrank meanwhile. On a null return, *size is left untouched.
            data[done] = '\0';
            *size = done;
        }
    }
    close(fd);
    return data;
}

Lines forEachLine(const char* path, size_t maxLine, void (*line)(void* context, const char* text, size_t length),
                  void* context) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Lines::kUnreadable;
    struct stat st;
    // The extra byte holds the newline of a longest line. With maxLine 4, "abcd\n" fits, while
    // "abcde" leaves 5 bytes held and is refused.
    char* const buffer = static_cast<char*>(malloc(maxLine + 1));
    Lines result = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && buffer != nullptr ? Lines::kRead : Lines::kUnreadable;
    size_t held = 0;  // bytes of a line not ended yet
    while (result == Lines::kRead) {
        // At least one byte is free here, since held never exceeds maxLine at this point; a zero
        // return therefore means end of file.
        const ssize_t got = ::read(fd, buffer + held, maxLine + 1 - held);
        if (got < 0) {
            if (errno != EINTR) result = Lines::kUnreadable;
            continue;
        }
        if (got == 0) {
            if (held > 0) line(context, buffer, held);
            break;
        }
        // Checked before any line of this block is handed on, but lines from earlier blocks have
        // already reached the callback.
        if (memchr(buffer + held, '\0', static_cast<size_t>(got)) != nullptr) {
            result = Lines::kRefused;
            break;
        }
        held += static_cast<size_t>(got);
        size_t start = 0;
        for (const char* end; (end = static_cast<const char*>(memchr(buffer + start, '\n', held - start))) != nullptr;) {
            line(context, buffer + start, static_cast<size_t>(end - (buffer + start)));
            start = static_cast<size_t>(end - buffer) + 1;
        }
        // The unfinished tail moves to the front, where the next read continues it; the ranges may
        // overlap.
        memmove(buffer, buffer + start, held - start);
        held -= start;
        if (held > maxLine) result = Lines::kRefused;
    }
    free(buffer);
    close(fd);
    return result;
}

uint64_t hash(uint64_t h, const void* data, size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < length; ++i) h = (h ^ bytes[i]) * 1099511628211u;
    return h;
}

bool openable(const char* path) {
    struct stat st;
    return stat(path, &st) != 0 || S_ISREG(st.st_mode);
}

uint64_t environmentOf(const char* const* names, size_t count) {
    uint64_t h = kFnvOffset;
    for (size_t i = 0; i < count; ++i) {
        const char* const value = getenv(names[i]);
        // A byte that no value holds tells an unset variable from an empty one.
        h = value != nullptr ? hash(h, value, strlen(value) + 1) : hash(h, "\xff", 1);
    }
    return h;
}

uint64_t hashStat(uint64_t h, const struct stat& st) {
    // Widening each field to 64 bits leaves no padding bytes to hash.
    const uint64_t fields[] = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                               static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_mtim.tv_sec),
                               static_cast<uint64_t>(st.st_mtim.tv_nsec), static_cast<uint64_t>(st.st_ctim.tv_sec),
                               static_cast<uint64_t>(st.st_ctim.tv_nsec)};
    return hash(h, fields, sizeof fields);
}

}  // namespace files
