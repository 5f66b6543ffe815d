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
#include "formats/x11_wire.h"
#include "formats/xsettings_format.h"

namespace xsettings_source {
namespace {

using libraries::nowMs;
using x11_wire::card32At;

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

// One connection to the server, what it knows of the screen, and what its
// events said must be asked.
struct Link {
    x11_connect::Connection wire;  // fd -1 where there is none
    uint32_t root;
    uint32_t selection;  // _XSETTINGS_S<screen>
    uint32_t property;   // _XSETTINGS_SETTINGS, also the property's type
    uint32_t manager;    // MANAGER
    uint32_t owner;      // the manager's window; 0: none
    bool ownerUnknown;   // the selection's owner must be asked anew
    bool stale;          // the owner's property must be read anew
};

constexpr Link kNoLink = {{-1, 0, nullptr, 0, 0}, 0, 0, 0, 0, 0, false, false};

// A property larger than this is no manager's: it is refused unread, and
// so is any packet longer than its reply would be.
constexpr uint32_t kMaxPropertyWords = 1 << 18;  // 1 MiB
constexpr uint64_t kMaxPacket = x11_wire::kPacketSize + uint64_t{kMaxPropertyWords} * 4;

// Sends one request; false where the server takes it not.
bool send(Link& link, const unsigned char* request, size_t length) {
    return length > 0 && x11_connect::send(link.wire, request, length);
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

// An event: a change of the manager's property, its end, a new manager.
// Errors of requests that wanted no reply, and other events, pass.
void takeEvent(Link& link, const unsigned char* packet) {
    switch (packet[0] & 0x7F) {
        case x11_wire::kPropertyNotify:
            if (link.owner != 0 && card32At(packet, x11_wire::kPropertyWindow) == link.owner &&
                card32At(packet, x11_wire::kPropertyAtom) == link.property) {
                link.stale = true;
            }
            break;
        case x11_wire::kDestroyNotify:
            if (link.owner != 0 && card32At(packet, x11_wire::kDestroyedWindow) == link.owner) {
                link.owner = 0;  // the values stay, as GTK keeps them
            }
            break;
        case x11_wire::kClientMessage:
            if (packet[x11_wire::kMessageFormat] == 32 && card32At(packet, x11_wire::kMessageWindow) == link.root &&
                card32At(packet, x11_wire::kMessageType) == link.manager &&
                card32At(packet, x11_wire::kMessageData + 4) == link.selection) {
                link.ownerUnknown = true;
            }
            break;
        default:
            break;
    }
}

bool answers(const unsigned char* packet) { return packet[0] == x11_wire::kReply || packet[0] == x11_wire::kError; }

// The replies awaited on the opening thread, to the last `count` requests
// sent (three at most): copies of them, in malloc's memory.
struct Awaited {
    Link* link;
    uint64_t first;  // the first one's sequence number
    size_t count;
    bool came[3];
    unsigned char* reply[3];  // null where an error came
};

void takeAwaited(void* context, const unsigned char* packet, size_t length, uint64_t sequence) {
    auto* const awaited = static_cast<Awaited*>(context);
    if (!answers(packet)) {
        takeEvent(*awaited->link, packet);
        return;
    }
    if (sequence < awaited->first || sequence - awaited->first >= awaited->count) return;
    const auto at = static_cast<size_t>(sequence - awaited->first);
    if (awaited->came[at]) return;
    awaited->came[at] = true;
    if (packet[0] != x11_wire::kReply) return;
    awaited->reply[at] = static_cast<unsigned char*>(malloc(length));
    if (awaited->reply[at] != nullptr) memcpy(awaited->reply[at], packet, length);
}

// The replies to the last `count` requests sent, waited for until
// `deadlineMs` (or the cancel descriptor), into `replies`, each null where
// the server answered with an error.  False where the server failed, gave
// one none in time, or the wait was given up; the replies are freed then.
bool awaitReplies(Link& link, size_t count, int64_t deadlineMs, int cancelFd, unsigned char** replies) {
    Awaited awaited = {&link, link.wire.sent - count + 1, count, {}, {}};
    for (;;) {
        const x11_connect::Pumped pumped = x11_connect::pump(link.wire, kMaxPacket, takeAwaited, &awaited);
        bool all = true;
        for (size_t i = 0; i < count; ++i) all = all && awaited.came[i];
        if (all || pumped == x11_connect::Pumped::kFailed) {
            for (size_t i = 0; i < count; ++i) {
                replies[i] = all ? awaited.reply[i] : nullptr;
                if (!all) free(awaited.reply[i]);
            }
            return all;
        }
        if (pumped == x11_connect::Pumped::kMore) continue;
        if (!await(link.wire.fd, deadlineMs, cancelFd)) {
            for (size_t i = 0; i < count; ++i) free(awaited.reply[i]);
            return false;
        }
    }
}

// The reply to the last request sent, as awaitReplies() waits for it: null
// where an error came (*gaveNone false) or none (*gaveNone true).
unsigned char* awaitReply(Link& link, int64_t deadlineMs, int cancelFd, bool* gaveNone) {
    unsigned char* reply = nullptr;
    *gaveNone = !awaitReplies(link, 1, deadlineMs, cancelFd, &reply);
    return reply;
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

// Takes the values from a GetProperty reply, where it holds the manager's
// property whole, as long as the reply itself says: its value no longer than
// the bytes that follow its header.
void takeProperty(const Link& link, const unsigned char* bytes, Values& values) {
    const uint64_t available = uint64_t{card32At(bytes, x11_wire::kReplyLength)} * 4;
    const uint32_t length = card32At(bytes, x11_wire::kPropertyValueLength);
    if (bytes[x11_wire::kPropertyFormat] == 8 && card32At(bytes, x11_wire::kPropertyType) == link.property &&
        card32At(bytes, x11_wire::kPropertyBytesAfter) == 0 && length <= available) {
        takeValues(bytes + x11_wire::kPropertyValue, length, values);
    }
}

// Asks for the owner's property's changes and its end to be told from now
// on; a window that is already gone answers with an error, which the events
// pass over, and the next manager announces itself.
bool watchOwner(Link& link) {
    unsigned char request[x11_wire::kMaxRequest];
    return send(link, request,
                x11_wire::selectEvents(link.owner, x11_wire::kPropertyChangeMask | x11_wire::kStructureNotifyMask,
                                       request));
}

bool askOwner(Link& link) {
    unsigned char request[x11_wire::kMaxRequest];
    return send(link, request, x11_wire::getSelectionOwner(link.selection, request));
}

bool askProperty(Link& link) {
    unsigned char request[x11_wire::kMaxRequest];
    return send(link, request,
                x11_wire::getProperty(link.owner, link.property, x11_wire::kAnyPropertyType, 0, kMaxPropertyWords,
                                      request));
}

// On the opening thread, a connection just set up: the atoms, the root's
// events, the selection's owner and its property, each asked within
// kRequestTimeoutMs of its own, or until `cancelFd` can be read.  False
// where the connection cannot be used.
bool start(Link& link, int screen, Values& values, int cancelFd) {
    char selection[32];
    snprintf(selection, sizeof selection, "_XSETTINGS_S%d", screen);
    const char* const names[] = {selection, "_XSETTINGS_SETTINGS", "MANAGER"};
    uint32_t* const atoms[] = {&link.selection, &link.property, &link.manager};
    // The three asked at once, and their replies awaited together.
    for (const char* const name : names) {
        unsigned char request[x11_wire::kMaxRequest];
        if (!send(link, request, x11_wire::internAtom(name, strlen(name), request))) return false;
    }
    unsigned char* atomReplies[3] = {};
    if (!awaitReplies(link, 3, nowMs() + kRequestTimeoutMs, cancelFd, atomReplies)) return false;
    bool named = true;
    for (size_t i = 0; i < 3; ++i) {
        *atoms[i] = atomReplies[i] != nullptr ? card32At(atomReplies[i], x11_wire::kReplyAtom) : 0;
        named = named && *atoms[i] != 0;
        free(atomReplies[i]);
    }
    if (!named) return false;
    bool gaveNone = false;
    // A new manager tells the root window, with StructureNotifyMask.
    unsigned char request[x11_wire::kMaxRequest];
    if (!send(link, request, x11_wire::selectEvents(link.root, x11_wire::kStructureNotifyMask, request)) ||
        !askOwner(link)) {
        return false;
    }
    unsigned char* const answer = awaitReply(link, nowMs() + kRequestTimeoutMs, cancelFd, &gaveNone);
    if (answer == nullptr) return false;
    link.owner = card32At(answer, x11_wire::kReplyOwner);
    free(answer);
    link.ownerUnknown = false;
    if (link.owner == 0) return true;
    if (!watchOwner(link) || !askProperty(link)) return false;
    link.stale = false;
    unsigned char* const got = awaitReply(link, nowMs() + kRequestTimeoutMs, cancelFd, &gaveNone);
    if (got != nullptr) {
        takeProperty(link, got, values);
        free(got);
        return true;
    }
    // An error: the window is gone before its end could be told.  The next
    // manager announces itself.
    link.owner = 0;
    return !gaveNone;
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
    char* display;
    Link link;  // its connection's fd -1 where none came
    Values values;
};

// Call it with the copy's lock held.
void letGo(Opening* opening) {
    if (--opening->holders != 0) return;
    x11_connect::close(opening->link.wire);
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
    link.wire = x11_connect::open(opening->display, bounds, &screen, &link.root);
    if (link.wire.fd >= 0 && !start(link, screen, opening->values, opening->cancelFd)) {
        x11_connect::close(link.wire);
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

// A request asked of the server whose reply a later refresh takes.
struct Asked {
    bool pending;
    uint64_t sequence;
    int64_t waitedMs;  // the time the library has been reading since it was sent
};

// Guarded by the copy's lock, constant-initialised like all its static data.
struct State {
    char* display;     // the DISPLAY all below is for; null: none seen yet
    bool awaited;      // the first wait for the display's connection was handed out
    Opening* opening;  // the connection being opened, one hold of it ours
    int64_t retryAtMs; // no new connection before then
    Link link;         // its connection's fd -1 where there is none
    Asked ownerAsked;
    Asked propertyAsked;
    bool ownerCame;    // a new owner came, whose window must be watched
    bool moreToRead;   // a refresh left bytes unread, past kReadAPass
    int64_t servedMs;  // when a refresh last read the connection
    Values values;
};
constinit State state = {nullptr, false, nullptr, 0, kNoLink, {}, {}, false, false, 0, {}};

// Leaves the connection: the server went away, failed or did not answer.
void leave() {
    x11_connect::close(state.link.wire);
    state.link = kNoLink;
    state.ownerAsked = {};
    state.propertyAsked = {};
    state.ownerCame = false;
    state.moreToRead = false;
    clear(state.values);
    state.retryAtMs = nowMs() + kRetryMs;
}

// What a refresh reads: the events, and the replies to what it asked.
void takeServed(void*, const unsigned char* packet, size_t, uint64_t sequence) {
    Link& link = state.link;
    if (!answers(packet)) {
        takeEvent(link, packet);
        return;
    }
    const bool reply = packet[0] == x11_wire::kReply;
    if (state.ownerAsked.pending && sequence == state.ownerAsked.sequence) {
        state.ownerAsked.pending = false;
        link.owner = reply ? card32At(packet, x11_wire::kReplyOwner) : 0;
        state.ownerCame = link.owner != 0;
    } else if (state.propertyAsked.pending && sequence == state.propertyAsked.sequence) {
        state.propertyAsked.pending = false;
        if (reply) {
            takeProperty(link, packet, state.values);
        } else {
            link.owner = 0;  // gone before its end could be told; the next manager announces itself
        }
    }
    // (Errors of requests that wanted no reply: a window gone before it was watched.)
}

// Reads what has come.  False where the connection failed.
bool readServed() {
    const x11_connect::Pumped pumped = x11_connect::pump(state.link.wire, kMaxPacket, takeServed, nullptr);
    state.moreToRead = pumped == x11_connect::Pumped::kMore;
    return pumped != x11_connect::Pumped::kFailed;
}

// A wait this long between two refreshes is not counted in full against a
// reply: the library was not reading meanwhile (its renewer busy with
// another source), and the reply may have been there all along.
constexpr int64_t kMaxCountedGapMs = 200;

// Reads the events and replies that have come, asks what they said must be
// asked (the selection's owner, the owner's property), and waits for those
// replies kQuickWaitMs at most; a reply not there yet is taken by a later
// refresh.  False where the server failed, or gave a reply none within
// kRequestTimeoutMs of the library's reading.
bool serve() {
    Link& link = state.link;
    const int64_t now = nowMs();
    const int64_t gap = state.servedMs == 0 ? 0 : now - state.servedMs;
    const int64_t counted = gap < kMaxCountedGapMs ? gap : kMaxCountedGapMs;
    state.servedMs = now;
    Asked* const asked[] = {&state.ownerAsked, &state.propertyAsked};
    for (Asked* const each : asked) {
        if (each->pending) each->waitedMs += counted;
    }
    if (!readServed()) return false;
    // An owner's reply can bring the property's request, whose reply is
    // waited for in turn: two rounds at most.
    for (int round = 0; round < 2; ++round) {
        bool sent = false;
        if (link.ownerUnknown && !state.ownerAsked.pending) {
            if (!askOwner(link)) return false;
            state.ownerAsked = {true, link.wire.sent, 0};
            link.ownerUnknown = false;
            sent = true;
        }
        if (state.ownerCame) {
            state.ownerCame = false;
            if (!watchOwner(link)) return false;
            link.stale = true;
        }
        if (link.stale && link.owner != 0 && !state.ownerAsked.pending && !state.propertyAsked.pending) {
            if (!askProperty(link)) return false;
            state.propertyAsked = {true, link.wire.sent, 0};
            link.stale = false;
            sent = true;
        }
        if (!sent) break;
        if (await(link.wire.fd, nowMs() + kQuickWaitMs, -1) && !readServed()) return false;
    }
    return !(state.ownerAsked.pending && state.ownerAsked.waitedMs > kRequestTimeoutMs) &&
           !(state.propertyAsked.pending && state.propertyAsked.waitedMs > kRequestTimeoutMs);
}

// Starts opening a connection to `display` on a thread of its own.
bool startOpening(const libraries::Threads& threads, const char* display) {
    auto* const opening = static_cast<Opening*>(calloc(1, sizeof(Opening)));
    if (opening == nullptr) return false;
    opening->link = kNoLink;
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
void takeOpened() {
    Opening* const opening = state.opening;
    state.opening = nullptr;
    state.link = opening->link;
    opening->link.wire = {-1, 0, nullptr, 0, 0};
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
    state.servedMs = 0;
    if (state.link.wire.fd < 0) leave();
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
void forget() {
    giveUpOpening();
    x11_connect::close(state.link.wire);
    state.link = kNoLink;
    state.ownerAsked = {};
    state.propertyAsked = {};
    state.ownerCame = false;
    state.moreToRead = false;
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
    const libraries::Threads* const threads = libraries::threads();
    if (threads == nullptr) return -1;
    if (state.display == nullptr || strcmp(state.display, display) != 0) {
        forget();
        state.display = strdup(display);
        if (state.display == nullptr) return -1;
    }
    if (state.opening != nullptr && state.opening->done.load(std::memory_order_acquire)) takeOpened();
    if (state.link.wire.fd < 0 && state.opening == nullptr && nowMs() >= state.retryAtMs) {
        state.retryAtMs = nowMs() + kRetryMs;
        if (startOpening(*threads, display) && !state.awaited) {
            state.awaited = true;
            // The caller's own, which outlives the opening should it be given up meanwhile.
            const int wait = dup(state.opening->doneFd);
            if (wait >= 0) ioctl(wait, FIOCLEX);
            return wait;
        }
    }
    if (state.link.wire.fd >= 0 && !serve()) leave();
    return -1;
}

Published value(size_t setting) {
    return {state.values.published[setting], state.values.text[setting]};
}

int descriptor(bool* awaiting) {
    *awaiting = false;
    if (state.link.wire.fd >= 0) {
        *awaiting = state.ownerAsked.pending || state.propertyAsked.pending || state.moreToRead;
        return state.link.wire.fd;
    }
    return state.opening != nullptr ? state.opening->doneFd : -1;
}

bool displayAnswered() { return state.link.wire.fd >= 0; }

void giveBack() {
    forget();
    state.retryAtMs = 0;
    state.servedMs = 0;
}

}  // namespace xsettings_source
