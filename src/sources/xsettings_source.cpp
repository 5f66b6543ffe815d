#include "sources/xsettings_source.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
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

// What a manager published, setting by setting.
struct Values {
    bool published[gtk_settings::kCount];
    char* text[gtk_settings::kCount];  // malloc's memory; null: GTK shows null
};

void clear(Values& values) {
    for (size_t i = 0; i < gtk_settings::kCount; ++i) {
        free(values.text[i]);
        values.text[i] = nullptr;
        values.published[i] = false;
    }
}

// One connection to the server and what it knows of the screen.
struct Link {
    xcb_connection_t* connection;
    uint32_t root;
    uint32_t selection;  // _XSETTINGS_S<screen>
    uint32_t property;   // _XSETTINGS_SETTINGS, also the property's type
    uint32_t manager;    // MANAGER
    uint32_t owner;      // the manager's window; 0: none
};

uint32_t card32At(const void* data, size_t offset) {
    uint32_t value;
    memcpy(&value, static_cast<const char*>(data) + offset, sizeof value);
    return value;
}

// (Signal masks are set with sigprocmask, which on Linux sets the calling
// thread's alone; pthread_sigmask lives in libpthread before glibc 2.34.)

// Sends what libxcb has queued.  A write to a server that went away raises
// SIGPIPE at the thread that writes; it is held off and, where this write
// raised it, taken back, so the host never sees it.
bool flush(const Xcb& xcb, xcb_connection_t* connection) {
    sigset_t pipe, old, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe, &old);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    const bool flushed = xcb.flush(connection) > 0;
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

// Waits until `fd` can be read, `deadlineMs` has passed or `cancelFd` (-1:
// none) can be read: true in the first case alone.
bool await(int fd, int64_t deadlineMs, int cancelFd) {
    for (;;) {
        const int64_t left = deadlineMs - nowMs();
        if (left <= 0) return false;
        pollfd waits[2] = {{fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
        const int ready = poll(waits, 2, static_cast<int>(left));
        if (ready > 0) return waits[1].revents == 0;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// The reply to request `sequence`, where it (or an error, or the
// connection's failure) has come: *came says so, and the reply is in
// malloc's memory, null for an error or a failure.
void* polled(const Xcb& xcb, xcb_connection_t* connection, unsigned int sequence, bool* came) {
    void* answer = nullptr;
    void* error = nullptr;
    *came = xcb.pollForReply(connection, sequence, &answer, &error) != 0;
    free(error);
    return answer;
}

// The reply to request `sequence`, waited for until `deadlineMs` (or the
// cancel descriptor): null where the server answered with an error, failed,
// gave none in time, or the wait was given up (then *gaveNone).
void* awaitReply(const Xcb& xcb, xcb_connection_t* connection, unsigned int sequence, int64_t deadlineMs,
                 int cancelFd, bool* gaveNone) {
    *gaveNone = false;
    for (;;) {
        bool came = false;
        void* const answer = polled(xcb, connection, sequence, &came);
        if (came) return answer;
        if (!await(xcb.getFileDescriptor(connection), deadlineMs, cancelFd)) {
            *gaveNone = true;
            return nullptr;
        }
    }
}

// The names GTK knows that each setting is read by: its index in
// kXsettingsNamesGtkKnows, or -1.
int knownIndex(size_t setting) {
    const char* const name = gtk_settings::kSettings[setting].xsettings;
    return name == nullptr ? -1 : gtk_settings::xsettingsNameIndex(name);
}

// Takes into `values` what the manager's property (`data`, `length` bytes)
// holds for each setting, as GTK shows it.  Where the property is refused or
// does not hold a setting, or holds a string that is not UTF-8 (no text to
// hand on), what was there stays.
void takeValues(const void* data, size_t length, Values& values) {
    xsettings_format::Setting found[gtk_settings::kXsettingsNameCount];
    if (!xsettings_format::read(data, length, gtk_settings::kXsettingsNamesGtkKnows, gtk_settings::kXsettingsNameCount,
                                found)) {
        return;
    }
    for (size_t i = 0; i < gtk_settings::kCount; ++i) {
        const int known = knownIndex(i);
        if (known < 0) continue;
        const xsettings_format::Setting& setting = found[known];
        char* text = nullptr;
        switch (setting.kind) {
            case xsettings_format::Kind::kUnset:
                continue;
            case xsettings_format::Kind::kString:
                if (!xsettings_format::isUtf8(setting.bytes, setting.length)) continue;
                text = static_cast<char*>(malloc(setting.length + 1));
                if (text == nullptr) continue;
                memcpy(text, setting.bytes, setting.length);
                text[setting.length] = '\0';
                break;
            case xsettings_format::Kind::kInteger:
                // GLib's transform of an int to a string.
                text = static_cast<char*>(malloc(12));
                if (text == nullptr) continue;
                snprintf(text, 12, "%d", static_cast<int>(setting.integer));
                break;
            case xsettings_format::Kind::kColour:
                break;  // GTK 3 shows null
        }
        free(values.text[i]);
        values.text[i] = text;
        values.published[i] = true;
    }
}

// A property larger than this is no manager's: it is refused unread.
constexpr uint32_t kMaxPropertyWords = 1 << 18;  // 1 MiB

// Takes the values from a GetProperty reply, where it holds the manager's
// property whole, as long as the reply itself says: its value no longer than
// the bytes that follow its header.
void takeProperty(const Link& link, const void* answer, Values& values) {
    const auto* const bytes = static_cast<const unsigned char*>(answer);
    const uint64_t available = uint64_t{card32At(answer, xcb_abi::kReplyLength)} * 4;
    const uint32_t length = card32At(answer, xcb_abi::kPropertyValueLength);
    if (bytes[xcb_abi::kPropertyFormat] == 8 && card32At(answer, xcb_abi::kPropertyType) == link.property &&
        card32At(answer, xcb_abi::kPropertyBytesAfter) == 0 && length <= available) {
        takeValues(bytes + xcb_abi::kPropertyValue, length, values);
    }
}

// Asks for the owner's property's changes and its end to be told from now
// on; a window that is already gone answers with an error, which the events
// pass over, and the next manager announces itself.
void watchOwner(const Xcb& xcb, const Link& link) {
    const uint32_t mask = xcb_abi::kPropertyChangeMask | xcb_abi::kStructureNotifyMask;
    xcb.changeWindowAttributes(link.connection, link.owner, xcb_abi::kCwEventMask, &mask);
}

// On the opening thread, a connection just set up: the atoms, the root's
// events, the selection's owner and its property, each asked within
// kRequestTimeoutMs of its own, or until `cancelFd` can be read.  False
// where the connection cannot be used.
bool start(const Xcb& xcb, Link& link, int screen, Values& values, int cancelFd) {
    char selection[32];
    snprintf(selection, sizeof selection, "_XSETTINGS_S%d", screen);
    const char* const names[] = {selection, "_XSETTINGS_SETTINGS", "MANAGER"};
    uint32_t* const atoms[] = {&link.selection, &link.property, &link.manager};
    xcb_abi::Cookie asked[3];
    for (size_t i = 0; i < 3; ++i) {
        asked[i] = xcb.internAtom(link.connection, 0, static_cast<uint16_t>(strlen(names[i])), names[i]);
    }
    // A new manager tells the root window, with StructureNotifyMask.
    const uint32_t mask = xcb_abi::kStructureNotifyMask;
    xcb.changeWindowAttributes(link.connection, link.root, xcb_abi::kCwEventMask, &mask);
    if (!flush(xcb, link.connection)) return false;
    bool gaveNone = false;
    for (size_t i = 0; i < 3; ++i) {
        void* const answer =
            awaitReply(xcb, link.connection, asked[i].sequence, nowMs() + kRequestTimeoutMs, cancelFd, &gaveNone);
        if (answer == nullptr) return false;
        *atoms[i] = card32At(answer, xcb_abi::kReplyAtom);
        free(answer);
    }
    if (link.selection == 0 || link.property == 0 || link.manager == 0) return false;
    const xcb_abi::Cookie owner = xcb.getSelectionOwner(link.connection, link.selection);
    if (!flush(xcb, link.connection)) return false;
    void* const answer = awaitReply(xcb, link.connection, owner.sequence, nowMs() + kRequestTimeoutMs, cancelFd,
                                    &gaveNone);
    if (answer == nullptr) return false;
    link.owner = card32At(answer, xcb_abi::kReplyOwner);
    free(answer);
    if (link.owner == 0) return true;
    watchOwner(xcb, link);
    const xcb_abi::Cookie property = xcb.getProperty(link.connection, 0, link.owner, link.property,
                                                     xcb_abi::kAnyPropertyType, 0, kMaxPropertyWords);
    if (!flush(xcb, link.connection)) return false;
    void* const got = awaitReply(xcb, link.connection, property.sequence, nowMs() + kRequestTimeoutMs, cancelFd,
                                 &gaveNone);
    if (got != nullptr) {
        takeProperty(link, got, values);
        free(got);
        return true;
    }
    // An error: the window is gone before its end could be told.  The next
    // manager announces itself.
    link.owner = 0;
    return !gaveNone && xcb.connectionHasError(link.connection) == 0;
}

// One connection being opened, shared by the thread that opens it and the
// library's state; the last of the two to let it go frees it (and closes a
// connection nobody took).  `holders` is counted under the copy's lock (an
// atomic read-modify-write would bring a constructor of libgcc's into the
// library on some architectures).
struct Opening {
    int holders;
    std::atomic<bool> done;  // `link` and `values` are written (release)
    int doneFd;              // an eventfd, written once when done
    int cancelFd;            // an eventfd, written to give the opening up
    const Xcb* xcb;
    const libraries::Threads* threads;
    char* display;
    Link link;  // its connection null where none came
    Values values;
};

// Call it with the copy's lock held.
void letGo(Opening* opening) {
    if (--opening->holders != 0) return;
    if (opening->link.connection != nullptr) opening->xcb->disconnect(opening->link.connection);
    clear(opening->values);
    close(opening->doneFd);
    close(opening->cancelFd);
    free(opening->display);
    free(opening);
}

void* openConnection(void* argument) {
    auto* const opening = static_cast<Opening*>(argument);
    // Named, so that a host that lists its threads tells this one apart.
    prctl(PR_SET_NAME, "xdgdir-x11", 0, 0, 0);
    const x11_connect::Bounds bounds = {nowMs() + kSetupTimeoutMs, opening->cancelFd};
    int screen = 0;
    Link& link = opening->link;
    link.connection = x11_connect::open(*opening->xcb, *opening->threads, opening->display, bounds,
                                        &screen, &link.root);
    if (link.connection != nullptr &&
        (opening->xcb->connectionHasError(link.connection) != 0 ||
         !start(*opening->xcb, link, screen, opening->values, opening->cancelFd))) {
        opening->xcb->disconnect(link.connection);
        link.connection = nullptr;
    }
    opening->done.store(true, std::memory_order_release);
    const uint64_t one = 1;
    while (write(opening->doneFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // (A refresh that holds the lock never waits for this thread.)
    const libraries::Lock lock;
    letGo(opening);
    return nullptr;
}

// A request asked of the server whose reply a later refresh may take.
struct Asked {
    bool pending;
    unsigned int sequence;
    int64_t sentMs;
};

// Guarded by the copy's lock, constant-initialised like all its static data.
struct State {
    char* display;     // the DISPLAY all below is for; null: none seen yet
    bool awaited;      // the first wait for the display's connection was handed out
    Opening* opening;  // the connection being opened, one hold of it ours
    int64_t retryAtMs; // no new connection before then
    Link link;         // its connection null where there is none
    bool ownerUnknown; // the selection's owner must be asked anew
    bool stale;        // the owner's property must be read anew
    Asked ownerAsked;
    Asked propertyAsked;
    bool moreEvents;   // a refresh left events queued, past kMaxEventsARefresh
    Values values;
};
constinit State state = {};

// Leaves the connection: the server went away, failed or did not answer.
void leave(const Xcb& xcb) {
    if (state.link.connection != nullptr) xcb.disconnect(state.link.connection);
    state.link = {};
    state.ownerAsked = {};
    state.propertyAsked = {};
    clear(state.values);
    state.retryAtMs = nowMs() + kRetryMs;
}

// The events one refresh reads at most: a server that sends them as fast as
// they are read holds a refresh no longer than that; the rest wait for the
// next one, which the renewer makes at once (descriptor()'s *awaiting).
constexpr int kMaxEventsARefresh = 1024;

// Reads the events queued: a change of the manager's property, its end, a
// new manager.  False where the connection has failed.
bool readEvents(const Xcb& xcb) {
    Link& link = state.link;
    state.moreEvents = true;  // until the queue is found empty
    for (int count = 0; count < kMaxEventsARefresh; ++count) {
        void* const event = xcb.pollForEvent(link.connection);
        if (event == nullptr) {
            state.moreEvents = false;
            break;
        }
        const auto* const bytes = static_cast<const unsigned char*>(event);
        switch (bytes[0] & 0x7F) {
            case xcb_abi::kPropertyNotify:
                if (link.owner != 0 && card32At(event, xcb_abi::kPropertyWindow) == link.owner &&
                    card32At(event, xcb_abi::kPropertyAtom) == link.property) {
                    state.stale = true;
                }
                break;
            case xcb_abi::kDestroyNotify:
                if (link.owner != 0 && card32At(event, xcb_abi::kDestroyedWindow) == link.owner) {
                    link.owner = 0;  // the values stay, as GTK keeps them
                }
                break;
            case xcb_abi::kClientMessage:
                if (bytes[xcb_abi::kMessageFormat] == 32 && card32At(event, xcb_abi::kMessageWindow) == link.root &&
                    card32At(event, xcb_abi::kMessageType) == link.manager &&
                    card32At(event, xcb_abi::kMessageData + 4) == link.selection) {
                    state.ownerUnknown = true;
                }
                break;
            default:
                break;  // errors of requests that had no reply wanted, other events
        }
        free(event);
    }
    return xcb.connectionHasError(link.connection) == 0;
}

// The reply to `asked`, where it has come (or its error: then null with
// *came); a request sent just now is waited for up to kQuickWaitMs.
void* collect(const Xcb& xcb, Asked& asked, bool sentNow, bool* came) {
    void* answer = polled(xcb, state.link.connection, asked.sequence, came);
    if (!*came && sentNow && await(xcb.getFileDescriptor(state.link.connection), nowMs() + kQuickWaitMs, -1)) {
        answer = polled(xcb, state.link.connection, asked.sequence, came);
    }
    if (*came) asked.pending = false;
    return answer;
}

// Asks what the events said must be asked (the selection's owner, the
// owner's property) and takes the replies that have come.  False where the
// server failed, or gave a reply none within kRequestTimeoutMs.
bool ask(const Xcb& xcb) {
    Link& link = state.link;
    const int64_t now = nowMs();
    bool sentNow = false;
    if (state.ownerUnknown && !state.ownerAsked.pending) {
        state.ownerAsked = {true, xcb.getSelectionOwner(link.connection, link.selection).sequence, now};
        state.ownerUnknown = false;
        if (!flush(xcb, link.connection)) return false;
        sentNow = true;
    }
    if (state.ownerAsked.pending) {
        bool came = false;
        void* const answer = collect(xcb, state.ownerAsked, sentNow, &came);
        if (came) {
            link.owner = answer != nullptr ? card32At(answer, xcb_abi::kReplyOwner) : 0;
            free(answer);
            if (link.owner != 0) {
                watchOwner(xcb, link);
                state.stale = true;
            }
        } else if (now - state.ownerAsked.sentMs > kRequestTimeoutMs) {
            return false;
        }
    }
    sentNow = false;
    if (state.stale && link.owner != 0 && !state.ownerAsked.pending && !state.propertyAsked.pending) {
        state.propertyAsked = {true,
                               xcb.getProperty(link.connection, 0, link.owner, link.property,
                                               xcb_abi::kAnyPropertyType, 0, kMaxPropertyWords).sequence,
                               now};
        state.stale = false;
        if (!flush(xcb, link.connection)) return false;
        sentNow = true;
    }
    if (state.propertyAsked.pending) {
        bool came = false;
        void* const answer = collect(xcb, state.propertyAsked, sentNow, &came);
        if (came && answer != nullptr) {
            takeProperty(link, answer, state.values);
        } else if (came) {
            link.owner = 0;  // gone before its end could be told; the next manager announces itself
        } else if (now - state.propertyAsked.sentMs > kRequestTimeoutMs) {
            return false;
        }
        free(answer);
    }
    return xcb.connectionHasError(link.connection) == 0;
}

// Starts opening a connection to `display` on a thread of its own.
bool startOpening(const Xcb& xcb, const libraries::Threads& threads, const char* display) {
    auto* const opening = static_cast<Opening*>(calloc(1, sizeof(Opening)));
    if (opening == nullptr) return false;
    opening->xcb = &xcb;
    opening->threads = &threads;
    opening->display = strdup(display);
    opening->doneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    opening->cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (opening->display == nullptr || opening->doneFd < 0 || opening->cancelFd < 0) {
        if (opening->doneFd >= 0) close(opening->doneFd);
        if (opening->cancelFd >= 0) close(opening->cancelFd);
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

// Takes the connection, and what it read, that the thread has opened.
void takeOpened(const Xcb& xcb) {
    Opening* const opening = state.opening;
    state.opening = nullptr;
    state.link = opening->link;
    opening->link.connection = nullptr;
    for (size_t i = 0; i < gtk_settings::kCount; ++i) {
        // What the manager published when the connection came; what it did
        // not publish stays as the last connection's manager published it.
        if (!opening->values.published[i]) continue;
        free(state.values.text[i]);
        state.values.text[i] = opening->values.text[i];
        state.values.published[i] = true;
        opening->values.text[i] = nullptr;
    }
    letGo(opening);
    state.ownerUnknown = false;
    state.stale = false;
    if (state.link.connection == nullptr) leave(xcb);
}

// Gives up the connection being opened: its thread ends at once.
void giveUpOpening() {
    if (state.opening == nullptr) return;
    const uint64_t one = 1;
    while (write(state.opening->cancelFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    letGo(state.opening);
    state.opening = nullptr;
}

// Forgets everything of another display.
void forget(const Xcb& xcb) {
    giveUpOpening();
    if (state.link.connection != nullptr) xcb.disconnect(state.link.connection);
    state.link = {};
    state.ownerAsked = {};
    state.propertyAsked = {};
    state.retryAtMs = 0;
    state.awaited = false;
    clear(state.values);
    free(state.display);
    state.display = nullptr;
}

bool set(const char* value) { return value != nullptr && value[0] != '\0'; }

// DISPLAY, where GTK would run on X11 here; else null.  Read once: a host
// may change its environment meanwhile, and each read is checked.
const char* x11Display() {
    const char* const display = getenv("DISPLAY");
    return set(display) && !set(getenv("WAYLAND_DISPLAY")) ? display : nullptr;
}

}  // namespace

bool x11Session() { return x11Display() != nullptr; }

int refresh() {
    const char* const display = x11Display();
    if (display == nullptr) return -1;
    const Xcb* const xcb = libraries::xcb();
    const libraries::Threads* const threads = libraries::threads();
    if (xcb == nullptr || threads == nullptr) return -1;
    if (state.display == nullptr || strcmp(state.display, display) != 0) {
        forget(*xcb);
        state.display = strdup(display);
        if (state.display == nullptr) return -1;
    }
    if (state.opening != nullptr && state.opening->done.load(std::memory_order_acquire)) takeOpened(*xcb);
    if (state.link.connection == nullptr && state.opening == nullptr && nowMs() >= state.retryAtMs) {
        state.retryAtMs = nowMs() + kRetryMs;
        if (startOpening(*xcb, *threads, display) && !state.awaited) {
            state.awaited = true;
            // The caller's own, which outlives the opening should it be given up meanwhile.
            const int wait = dup(state.opening->doneFd);
            if (wait >= 0) ioctl(wait, FIOCLEX);
            return wait;
        }
    }
    if (state.link.connection != nullptr && (!readEvents(*xcb) || !ask(*xcb) || !readEvents(*xcb))) leave(*xcb);
    return -1;
}

Published value(size_t setting) {
    return {state.values.published[setting], state.values.text[setting]};
}

int descriptor(bool* awaiting) {
    *awaiting = false;
    if (state.link.connection != nullptr) {
        const Xcb* const xcb = libraries::xcb();
        *awaiting = state.ownerAsked.pending || state.propertyAsked.pending || state.moreEvents;
        return xcb->getFileDescriptor(state.link.connection);
    }
    return state.opening != nullptr ? state.opening->doneFd : -1;
}

bool displayAnswered() { return state.link.connection != nullptr; }

void giveBack() {
    // Anything held means libxcb was opened, so this opens nothing.
    if (state.display == nullptr && state.opening == nullptr && state.link.connection == nullptr) return;
    if (const Xcb* const xcb = libraries::xcb()) forget(*xcb);
    state = {};
}

}  // namespace xsettings_source
