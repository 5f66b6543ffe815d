#include "sources/xsettings_source.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "sources/gtk_settings.h"
#include "sources/x11_connect.h"
#include "platform/libraries.h"
#include "formats/xsettings_format.h"

namespace xsettings_source {
namespace {

using libraries::nowMs;
using libraries::Xcb;

// One connection being opened, shared by the thread that opens it and the
// library's state; the last of the two to let it go frees it (and closes a
// connection nobody took).  `holders` is counted under the library's lock
// (an atomic read-modify-write would bring a constructor of libgcc's into
// the library on some architectures).
struct Opening {
    int holders;
    std::atomic<bool> done;  // `connection` and `screen` are written (release)
    int doneFd;              // an eventfd, written once when done
    const Xcb* xcb;
    const libraries::Xau* xau;  // null where libXau is missing
    const libraries::Threads* threads;
    char* display;
    xcb_connection_t* connection;
    int screen;
};

// Call it with the library's lock held.
void letGo(Opening* opening) {
    if (--opening->holders != 0) return;
    if (opening->connection != nullptr) opening->xcb->disconnect(opening->connection);
    close(opening->doneFd);
    free(opening->display);
    free(opening);
}

void* openConnection(void* argument) {
    auto* const opening = static_cast<Opening*>(argument);
    opening->connection =
        x11_connect::open(*opening->xcb, opening->xau, *opening->threads, opening->display, &opening->screen);
    opening->done.store(true, std::memory_order_release);
    const uint64_t one = 1;
    while (write(opening->doneFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // (A lookup that holds the lock waits on the descriptor, written above.)
    const libraries::Lock lock;
    letGo(opening);
    return nullptr;
}

// Guarded by the library's lock, constant-initialised like all its static data.
struct State {
    char* display;     // the DISPLAY all below is for; null: none seen yet
    Opening* opening;  // the connection being opened, one hold of it ours
    int64_t retryAtMs; // no new connection before then
    xcb_connection_t* connection;
    uint32_t root;
    uint32_t selection;  // _XSETTINGS_S<screen>
    uint32_t property;   // _XSETTINGS_SETTINGS, also the property's type
    uint32_t manager;    // MANAGER
    uint32_t owner;      // the manager's window; 0: none
    bool ownerUnknown;   // the selection's owner must be asked anew
    bool stale;          // the owner's property must be read anew
    char* values[gtk_settings::kCount];  // malloc's memory; null: never published
};
constinit State state = {};

void clearValues() {
    for (char*& value : state.values) {
        free(value);
        value = nullptr;
    }
}

// Leaves the connection: the server went away, failed or did not answer.
void leave(const Xcb& xcb) {
    if (state.connection != nullptr) xcb.disconnect(state.connection);
    state.connection = nullptr;
    state.owner = 0;
    clearValues();
    state.retryAtMs = nowMs() + kRetryMs;
}

// (Signal masks are set with sigprocmask, which on Linux sets the calling
// thread's alone; pthread_sigmask lives in libpthread before glibc 2.34.)

// Sends what libxcb has queued.  A write to a server that went away raises
// SIGPIPE at the thread that writes; it is held off and, where this write
// raised it, taken back, so the host never sees it.
bool flush(const Xcb& xcb) {
    sigset_t pipe, old, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe, &old);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    const bool flushed = xcb.flush(state.connection) > 0;
    if (!wasPending) {
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            const timespec none = {0, 0};
            sigtimedwait(&pipe, nullptr, &none);
        }
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return flushed;
}

// Waits until `fd` can be read or `deadlineMs` has passed.
bool await(int fd, int64_t deadlineMs) {
    for (;;) {
        const int64_t left = deadlineMs - nowMs();
        if (left <= 0) return false;
        pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// The reply to request `sequence`, in malloc's memory; null where the server
// answered with an error, failed, or gave no answer by `deadlineMs` (then
// *timedOut).
void* reply(const Xcb& xcb, unsigned int sequence, int64_t deadlineMs, bool* timedOut) {
    *timedOut = false;
    for (;;) {
        void* answer = nullptr;
        void* error = nullptr;
        if (xcb.pollForReply(state.connection, sequence, &answer, &error)) {
            free(error);
            return answer;
        }
        if (!await(xcb.getFileDescriptor(state.connection), deadlineMs)) {
            *timedOut = true;
            return nullptr;
        }
    }
}

uint32_t card32At(const void* data, size_t offset) {
    uint32_t value;
    memcpy(&value, static_cast<const char*>(data) + offset, sizeof value);
    return value;
}

// Reads the events queued: a change of the manager's property, its end, a
// new manager.  False where the connection has failed.
bool readEvents(const Xcb& xcb) {
    while (void* const event = xcb.pollForEvent(state.connection)) {
        const auto* const bytes = static_cast<const unsigned char*>(event);
        switch (bytes[0] & 0x7F) {
            case xcb_abi::kPropertyNotify:
                if (state.owner != 0 && card32At(event, xcb_abi::kPropertyWindow) == state.owner &&
                    card32At(event, xcb_abi::kPropertyAtom) == state.property) {
                    state.stale = true;
                }
                break;
            case xcb_abi::kDestroyNotify:
                if (state.owner != 0 && card32At(event, xcb_abi::kDestroyedWindow) == state.owner) {
                    state.owner = 0;  // the values stay, as GTK keeps them
                }
                break;
            case xcb_abi::kClientMessage:
                if (bytes[xcb_abi::kMessageFormat] == 32 && card32At(event, xcb_abi::kMessageWindow) == state.root &&
                    card32At(event, xcb_abi::kMessageType) == state.manager &&
                    card32At(event, xcb_abi::kMessageData + 4) == state.selection) {
                    state.ownerUnknown = true;
                }
                break;
            default:
                break;  // errors of requests that had no reply wanted, other events
        }
        free(event);
    }
    return xcb.connectionHasError(state.connection) == 0;
}

// Takes the new values from the manager's property, in `data`; where the
// property is refused or does not hold a name, what was there stays.
void takeValues(const void* data, size_t length) {
    // The names GTK reads from a manager, and the setting each is.
    const char* names[gtk_settings::kCount];
    size_t settings[gtk_settings::kCount];
    size_t count = 0;
    for (size_t i = 0; i < gtk_settings::kCount; ++i) {
        if (gtk_settings::kSettings[i].xsettings == nullptr) continue;
        names[count] = gtk_settings::kSettings[i].xsettings;
        settings[count++] = i;
    }
    xsettings_format::Text found[gtk_settings::kCount];
    if (!xsettings_format::read(data, length, names, count, found)) return;
    for (size_t n = 0; n < count; ++n) {
        if (found[n].bytes == nullptr || !xsettings_format::isUtf8(found[n].bytes, found[n].length)) continue;
        char* const value = static_cast<char*>(malloc(found[n].length + 1));
        if (value == nullptr) continue;
        memcpy(value, found[n].bytes, found[n].length);
        value[found[n].length] = '\0';
        free(state.values[settings[n]]);
        state.values[settings[n]] = value;
    }
}

// A property larger than this is no manager's: it is refused unread.
constexpr uint32_t kMaxPropertyWords = 1 << 18;  // 1 MiB

// Asks what the events said must be asked: the selection's owner, and the
// owner's property.  False where the server failed or did not answer.
bool refresh(const Xcb& xcb, int64_t deadlineMs) {
    bool timedOut = false;
    if (state.ownerUnknown) {
        const xcb_abi::Cookie asked = xcb.getSelectionOwner(state.connection, state.selection);
        if (!flush(xcb)) return false;
        void* const answer = reply(xcb, asked.sequence, deadlineMs, &timedOut);
        state.ownerUnknown = false;
        if (answer == nullptr) return !timedOut && xcb.connectionHasError(state.connection) == 0;
        state.owner = card32At(answer, xcb_abi::kReplyOwner);
        free(answer);
        if (state.owner == 0) return true;
        // Its property's changes and its end are told from now on; a window
        // that is already gone answers with an error, which readEvents()
        // passes over, and the next manager announces itself.
        const uint32_t mask = xcb_abi::kPropertyChangeMask | xcb_abi::kStructureNotifyMask;
        xcb.changeWindowAttributes(state.connection, state.owner, xcb_abi::kCwEventMask, &mask);
        state.stale = true;
    }
    if (!state.stale || state.owner == 0) return true;
    const xcb_abi::Cookie asked = xcb.getProperty(state.connection, 0, state.owner, state.property,
                                                  xcb_abi::kAnyPropertyType, 0, kMaxPropertyWords);
    if (!flush(xcb)) return false;
    void* const answer = reply(xcb, asked.sequence, deadlineMs, &timedOut);
    state.stale = false;
    if (answer == nullptr) {
        // An error: the window is gone, before its end could be told.  The
        // next manager announces itself.
        state.owner = 0;
        return !timedOut && xcb.connectionHasError(state.connection) == 0;
    }
    const auto* const bytes = static_cast<const unsigned char*>(answer);
    if (bytes[xcb_abi::kPropertyFormat] == 8 && card32At(answer, xcb_abi::kPropertyType) == state.property &&
        card32At(answer, xcb_abi::kPropertyBytesAfter) == 0) {
        takeValues(bytes + xcb_abi::kPropertyValue, card32At(answer, xcb_abi::kPropertyValueLength));
    }
    free(answer);
    return true;
}

// Readies a connection just opened: the screen's root window, the atoms,
// the root's events.  False where it cannot be used.
bool start(const Xcb& xcb, int screen, int64_t deadlineMs) {
    if (xcb.connectionHasError(state.connection) != 0 || screen < 0) return false;
    const void* const setup = xcb.getSetup(state.connection);
    if (setup == nullptr) return false;
    xcb_abi::ScreenIterator screens = xcb.setupRootsIterator(setup);
    for (int i = 0; i < screen && screens.rem > 0; ++i) xcb.screenNext(&screens);
    if (screens.rem <= 0 || screens.data == nullptr) return false;
    state.root = card32At(screens.data, 0);

    char selection[32];
    snprintf(selection, sizeof selection, "_XSETTINGS_S%d", screen);
    const char* const names[] = {selection, "_XSETTINGS_SETTINGS", "MANAGER"};
    uint32_t* const atoms[] = {&state.selection, &state.property, &state.manager};
    xcb_abi::Cookie asked[3];
    for (size_t i = 0; i < 3; ++i) {
        asked[i] = xcb.internAtom(state.connection, 0, static_cast<uint16_t>(strlen(names[i])), names[i]);
    }
    // A new manager tells the root window, with StructureNotifyMask.
    const uint32_t mask = xcb_abi::kStructureNotifyMask;
    xcb.changeWindowAttributes(state.connection, state.root, xcb_abi::kCwEventMask, &mask);
    if (!flush(xcb)) return false;
    bool ok = true;
    for (size_t i = 0; i < 3; ++i) {
        bool timedOut = false;
        void* const answer = ok ? reply(xcb, asked[i].sequence, deadlineMs, &timedOut) : nullptr;
        if (answer == nullptr) {
            ok = false;
            continue;
        }
        *atoms[i] = card32At(answer, xcb_abi::kReplyAtom);
        free(answer);
    }
    state.ownerUnknown = true;
    return ok && state.selection != 0 && state.property != 0 && state.manager != 0;
}

// Starts opening a connection to `display` on a thread of its own.
bool startOpening(const Xcb& xcb, const libraries::Xau* xau, const libraries::Threads& threads,
                  const char* display) {
    auto* const opening = static_cast<Opening*>(calloc(1, sizeof(Opening)));
    if (opening == nullptr) return false;
    opening->xcb = &xcb;
    opening->xau = xau;
    opening->threads = &threads;
    opening->display = strdup(display);
    opening->doneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (opening->display == nullptr || opening->doneFd < 0) {
        if (opening->doneFd >= 0) close(opening->doneFd);
        free(opening->display);
        free(opening);
        return false;
    }
    opening->holders = 2;
    // The thread takes no signal: the host's handlers expect them on its own threads.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &old);
    pthread_t thread;
    const bool started = threads.create(&thread, nullptr, openConnection, opening) == 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (!started) {
        opening->holders = 1;
        letGo(opening);
        return false;
    }
    threads.detach(thread);
    state.opening = opening;
    return true;
}

// Takes the connection that the thread has opened, once it has.
bool takeOpened(const Xcb& xcb, int64_t deadlineMs) {
    Opening* const opening = state.opening;
    if (!opening->done.load(std::memory_order_acquire)) return false;
    state.opening = nullptr;
    state.connection = opening->connection;
    const int screen = opening->screen;
    opening->connection = nullptr;
    letGo(opening);
    if (state.connection == nullptr || !start(xcb, screen, deadlineMs)) {
        leave(xcb);
        return false;
    }
    return true;
}

// Forgets everything of another display.
void forget(const Xcb& xcb) {
    if (state.opening != nullptr) letGo(state.opening);
    state.opening = nullptr;
    if (state.connection != nullptr) xcb.disconnect(state.connection);
    state.connection = nullptr;
    state.owner = 0;
    state.retryAtMs = 0;
    clearValues();
    free(state.display);
    state.display = nullptr;
}

bool set(const char* name) {
    const char* const value = getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

bool x11Session() { return set("DISPLAY") && !set("WAYLAND_DISPLAY"); }

char* lookUp(size_t setting, bool* displayAnswered) {
    *displayAnswered = false;
    const Xcb* const xcb = libraries::xcb();
    const libraries::Threads* const threads = libraries::threads();
    if (xcb == nullptr || threads == nullptr) return nullptr;
    // Opened here, before the lock: the thread that opens the connection
    // must not wait for the lock to open it.
    const libraries::Xau* const xau = libraries::xau();
    const libraries::Lock lock;
    const char* const display = getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') return nullptr;
    if (state.display == nullptr || strcmp(state.display, display) != 0) {
        forget(*xcb);
        state.display = strdup(display);
        if (state.display == nullptr) return nullptr;
    }
    const int64_t now = nowMs();
    const int64_t deadlineMs = now + kTimeoutMs;
    if (state.connection == nullptr) {
        if (state.opening == nullptr) {
            // The first lookup after a failure, or the first of all, starts
            // the connection and waits for it; no other lookup waits.
            if (now < state.retryAtMs) return nullptr;
            state.retryAtMs = now + kRetryMs;
            if (!startOpening(*xcb, xau, *threads, display)) return nullptr;
            await(state.opening->doneFd, deadlineMs);
        }
        if (!takeOpened(*xcb, deadlineMs)) return nullptr;
    }
    if (!readEvents(*xcb) || !refresh(*xcb, deadlineMs) || !readEvents(*xcb)) {
        leave(*xcb);
        return nullptr;
    }
    *displayAnswered = true;
    const char* const value = state.values[setting];
    return value != nullptr ? strdup(value) : nullptr;
}

void release(char* value) { free(value); }

void giveBack() {
    // Anything held means libxcb was opened, so this opens nothing.
    if (state.display == nullptr && state.opening == nullptr && state.connection == nullptr) return;
    if (const Xcb* const xcb = libraries::xcb()) forget(*xcb);
    state = {};
}

}  // namespace xsettings_source
