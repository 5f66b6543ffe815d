#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace files {
namespace {

// The copy's inotify instance.
struct Notices {
    int fd;          // -1: none yet, or none to be had
    bool failed;     // none could be made: not tried again in this process
    pid_t pid;       // the process it was made in
    int highest;     // the highest watch descriptor given: the folders watched
    uint64_t taken;  // notices taken so far
};
constinit Notices notices = {-1, false, 0, 0, 0};

// What changes a file's content or presence: written, replaced by a rename,
// made, removed; the folder itself removed or moved.
constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool noticesReady() {
    const pid_t self = getpid();
    if (notices.fd >= 0 && notices.pid != self) {
        // A child of fork(): the instance is the parent's too.
        close(notices.fd);
        notices = {-1, false, 0, 0, notices.taken};
    }
    if (notices.fd < 0 && !notices.failed) {
        notices.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        notices.failed = notices.fd < 0;
        notices.pid = self;
    }
    return notices.fd >= 0;
}

}  // namespace

void watchFolder(const char* folder) {
    if (folder[0] != '/' || notices.highest >= kMaxFolders || !noticesReady()) return;
    // (A folder watched already gives its descriptor again.)
    const int wd = inotify_add_watch(notices.fd, folder, kEvents);
    if (wd > notices.highest) notices.highest = wd;
}

void watchFolderOf(const char* file) {
    const char* const slash = strrchr(file, '/');
    if (slash == nullptr || slash == file) return;
    char folder[4096];
    const auto length = static_cast<size_t>(slash - file);
    if (length >= sizeof folder) return;
    memcpy(folder, file, length);
    folder[length] = '\0';
    watchFolder(folder);
}

int noticeDescriptor() { return notices.fd >= 0 && notices.pid == getpid() ? notices.fd : -1; }

void takeNotices() {
    const int fd = noticeDescriptor();
    if (fd < 0) return;
    alignas(inotify_event) char events[4096];
    bool any = false;
    for (;;) {
        const ssize_t got = ::read(fd, events, sizeof events);
        if (got > 0) {
            any = true;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    if (any) ++notices.taken;
}

uint64_t noticesSoFar() { return notices.taken; }

void giveBackNotices() {
    if (notices.fd >= 0 && notices.pid == getpid()) close(notices.fd);
    notices = {-1, false, 0, 0, notices.taken};
}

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
    char* const buffer = static_cast<char*>(malloc(maxLine + 1));
    Lines result = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && buffer != nullptr ? Lines::kRead : Lines::kUnreadable;
    size_t held = 0;  // bytes of a line not ended yet
    while (result == Lines::kRead) {
        const ssize_t got = ::read(fd, buffer + held, maxLine + 1 - held);
        if (got < 0) {
            if (errno != EINTR) result = Lines::kUnreadable;
            continue;
        }
        if (got == 0) {
            if (held > 0) line(context, buffer, held);
            break;
        }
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
    const uint64_t fields[] = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                               static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_mtim.tv_sec),
                               static_cast<uint64_t>(st.st_mtim.tv_nsec), static_cast<uint64_t>(st.st_ctim.tv_sec),
                               static_cast<uint64_t>(st.st_ctim.tv_nsec)};
    return hash(h, fields, sizeof fields);
}

}  // namespace files
