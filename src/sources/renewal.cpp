#include "sources/renewal.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>

#include "sources/gconf_source.h"
#include "sources/gsettings_source.h"
#include "sources/kept_answers.h"
#include "sources/order.h"
#include "sources/portal_source.h"
#include "sources/session_bus.h"
#include "sources/xsettings_source.h"
#include "platform/libraries.h"

namespace renewal {
namespace {

// When a lookup next wakes the renewer, on the coarse clock; 0: at once.
constinit std::atomic<int64_t> dueAtMs{0};

// The first lookups waiting for the lock, to which the renewer gives it
// between two keys.
constinit std::atomic<int> waiting{0};

// When the renewal last asked GConf for every kept key, on the monotonic
// clock.  Guarded by the copy's lock.
constinit int64_t gconfAskedMs = 0;

// The portal's change notices the renewals have seen.  Guarded by the copy's
// lock.
constinit unsigned portalChangesSeen = 0;

// The renewer thread.  `wakeFd` and `pid` are written under the copy's
// lock, before `running` (release); a lookup reads them after it (acquire).
struct Renewer {
    std::atomic<bool> running;   // a renewer was started, in the process `pid`
    std::atomic<int> wakeFd;     // an eventfd: a lookup's, or stop()'s, call
    std::atomic<pid_t> pid;
    std::atomic<bool> stopping;  // stop() asks it to end
    pthread_t thread;
};
constinit Renewer renewer = {{false}, {-1}, {0}, {false}, {}};

void wake(int fd) {
    const uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Waits at most `ms` for `fd` to be readable, then closes it.
void awaitAndClose(int fd, int ms) {
    const int64_t deadline = libraries::nowMs() + ms;
    for (int64_t left = ms; left > 0; left = deadline - libraries::nowMs()) {
        pollfd ready = {fd, POLLIN, 0};
        const int count = poll(&ready, 1, static_cast<int>(left));
        if (count > 0 || (count < 0 && errno != EINTR)) break;
    }
    close(fd);
}

// Brings each source's own state up to date.  Call it with the copy's lock
// held, which it lets go meanwhile where it waits for a display's first
// connection.
void refreshSources() {
    const int wait = xsettings_source::refresh();
    if (wait >= 0) {
        libraries::unlockCopy();
        awaitAndClose(wait, xsettings_source::kWaitMs);
        libraries::relockCopy();
        xsettings_source::refresh();
    }
    gsettings_source::refresh();
}

// The kept answers as they are, with `key`'s answer added (into *answer)
// where a key is given, published; the first of all publishes the first
// snapshot so, with no key.  Call it with the copy's lock held.
void keepAnother(const char* key, const order::Before& before, char** answer) {
    // Whether GConf may be asked (the first time: GConf and GIO opened, the
    // bus reached) before a wait for a display's first connection lets the
    // lock go, so that a lookup let in meanwhile does not do it.
    const bool askGconf = gconf_source::mayAsk();
    // The sources as they are now (DISPLAY may name another display since
    // the renewer last looked).
    refreshSources();
    order::Computed computed = {nullptr, false};
    if (key != nullptr) {
        bool kept = false;
        const char* const text = kept_answers::findCurrent(key, &kept);
        if (kept) {
            // Kept by another lookup while the lock was let go.
            *answer = text != nullptr ? strdup(text) : nullptr;
            return;
        }
        computed = order::compute(key, before, 0, askGconf);
        *answer = computed.text;
    }
    kept_answers::Draft draft;
    const size_t count = kept_answers::keyCount();
    for (size_t i = 0; i < count; ++i) {
        draft.add(kept_answers::keyAt(i), kept_answers::textAt(i), kept_answers::fromGconfAt(i));
    }
    if (key != nullptr) draft.add(key, computed.text, computed.fromGconf);
    draft.publish();
}

// Lets the first lookups that wait for the lock have it, and takes it back
// once they are done.  Call it with the copy's lock held.
void letWaitersIn() {
    if (waiting.load(std::memory_order_acquire) == 0) return;
    libraries::unlockCopy();
    while (waiting.load(std::memory_order_acquire) > 0) poll(nullptr, 0, 1);
    libraries::relockCopy();
}

// The renewer's renewal: each source's state brought up to date, then each
// kept key asked again on its own, with the first lookups that wait
// meanwhile let in between two keys, so that one waits for one key's
// sources at most, not for every key's.  A key kept meanwhile is kept as it
// was kept.  Where memory to copy the keys runs out, the answers stay as
// they are until the next renewal.  Call it with the copy's lock held.
void renewEach(const order::Before& before) {
    // First lookups that were waiting for the lock go first: a renewal may
    // wait for GConf's whole timeout.
    letWaitersIn();
    refreshSources();
    // GConf's answers are asked again once kGconfMaxAgeMs old, whatever else
    // wakes the renewer; until then a key GConf answered keeps its answer,
    // and the others are asked of the sources after it.
    const bool askGconf = gconf_source::mayAsk();
    const int64_t now = libraries::nowMs();
    const bool gconfDue = askGconf && now - gconfAskedMs >= kGconfMaxAgeMs;
    const bool keepGconfs = askGconf && !gconfDue;
    if (gconfDue) gconfAskedMs = now;
    // The portal told of a change: its answers are asked again now, not as
    // they age (one asked within the last millisecond, or that had no reply
    // lately, stays).
    const unsigned portalChanges = portal_source::changesSoFar();
    const int64_t portalMaxAgeMs = portalChanges != portalChangesSeen ? 1 : kPortalMaxAgeMs;
    portalChangesSeen = portalChanges;
    const size_t count = kept_answers::keyCount();
    auto* const keys = static_cast<char**>(calloc(count + 1, sizeof(char*)));
    auto* const answers = static_cast<order::Computed*>(calloc(count + 1, sizeof(order::Computed)));
    bool copied = keys != nullptr && answers != nullptr;
    for (size_t i = 0; copied && i < count; ++i) {
        copied = (keys[i] = strdup(kept_answers::keyAt(i))) != nullptr;
        // A key GConf answered, while GConf is not due: kept as it is.
        const char* const text = kept_answers::textAt(i);
        if (copied && keepGconfs && kept_answers::fromGconfAt(i)) {
            answers[i] = {text != nullptr ? strdup(text) : nullptr, true};
            copied = text == nullptr || answers[i].text != nullptr;
        }
    }
    if (copied) {
        for (size_t i = 0; i < count && !renewer.stopping.load(std::memory_order_acquire); ++i) {
            if (keepGconfs && answers[i].fromGconf) continue;
            answers[i] = order::compute(keys[i], before, portalMaxAgeMs, gconfDue);
            letWaitersIn();
        }
        if (!renewer.stopping.load(std::memory_order_acquire)) {
            kept_answers::Draft draft;
            for (size_t i = 0; i < count; ++i) draft.add(keys[i], answers[i].text, answers[i].fromGconf);
            const size_t kept = kept_answers::keyCount();
            for (size_t i = 0; i < kept; ++i) {
                draft.add(kept_answers::keyAt(i), kept_answers::textAt(i), kept_answers::fromGconfAt(i));
            }
            draft.publish();
        }
    }
    for (size_t i = 0; i < count && keys != nullptr; ++i) free(keys[i]);
    for (size_t i = 0; i < count && answers != nullptr; ++i) free(answers[i].text);
    free(keys);
    free(answers);
}

// The thread's body; `argument` is its wake descriptor, handed over at its
// creation: an unload may take renewer.wakeFd before the thread first runs,
// and the thread must still be woken by what stop() writes to it.
void* run(void* argument) {
    // Named, so that a host that lists its threads tells this one apart.
    prctl(PR_SET_NAME, "xdgdir-renew", 0, 0, 0);
    const auto wakeFd = static_cast<int>(reinterpret_cast<intptr_t>(argument));
    bool awaiting = false;
    int display = -1;
    int notices = -1;
    {
        const libraries::Lock lock;
        display = xsettings_source::descriptor(&awaiting);
        notices = session_bus::noticeDescriptor();
    }
    int64_t lastMs = libraries::nowMs();
    for (;;) {
        // The wake descriptor first; the others where they are.
        pollfd waits[3] = {{wakeFd, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        nfds_t count = 1;
        if (display >= 0) waits[count++].fd = display;
        if (notices >= 0) waits[count++].fd = notices;
        const int ready = poll(waits, count, awaiting ? xsettings_source::kQuickWaitMs : -1);
        if (ready < 0 && errno == EINTR) continue;
        if (renewer.stopping.load(std::memory_order_acquire)) break;
        uint64_t told;
        while (read(wakeFd, &told, sizeof told) < 0 && errno == EINTR) {
        }
        if (notices >= 0) {
            while (read(notices, &told, sizeof told) < 0 && errno == EINTR) {
            }
        }
        // At most one renewal every kMinGapMs, however often a source speaks.
        const int64_t gap = lastMs + kMinGapMs - libraries::nowMs();
        if (gap > 0) poll(nullptr, 0, static_cast<int>(gap));
        const order::Before before = order::before();
        const libraries::Lock lock;
        if (renewer.stopping.load(std::memory_order_acquire)) break;
        renewEach(before);
        display = xsettings_source::descriptor(&awaiting);
        notices = session_bus::noticeDescriptor();
        lastMs = libraries::nowMs();
    }
    return nullptr;
}

// Starts the renewer where none runs in this process.  Call it with the
// copy's lock held.
void start() {
    const pid_t self = getpid();
    if (renewer.running.load(std::memory_order_acquire)) {
        if (renewer.pid.load(std::memory_order_relaxed) == self) return;
        // A child of fork(): the renewer stayed in the parent, and the wake
        // descriptor is the parent's too.
        renewer.running.store(false, std::memory_order_relaxed);
        const int inherited = renewer.wakeFd.exchange(-1, std::memory_order_relaxed);
        if (inherited >= 0) close(inherited);
    }
    const libraries::Threads* const threads = libraries::threads();
    if (threads == nullptr) return;
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return;
    renewer.wakeFd.store(fd, std::memory_order_relaxed);
    renewer.stopping.store(false, std::memory_order_relaxed);
    // The thread takes no signal: the host's handlers expect them on its own threads.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &old);
    const bool started =
        threads->create(&renewer.thread, nullptr, run, reinterpret_cast<void*>(static_cast<intptr_t>(fd))) == 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (!started) {
        renewer.wakeFd.store(-1, std::memory_order_relaxed);
        close(fd);
        return;
    }
    renewer.pid.store(self, std::memory_order_relaxed);
    renewer.running.store(true, std::memory_order_release);
}

// Has the renewer look again, where it runs in this process: true where it
// was told.
bool tellRenewer() {
    if (!renewer.running.load(std::memory_order_acquire)) return false;
    if (renewer.pid.load(std::memory_order_relaxed) != getpid()) return false;
    const int fd = renewer.wakeFd.load(std::memory_order_relaxed);
    if (fd < 0) return false;
    wake(fd);
    return true;
}

}  // namespace

void lookingUp() {
    if (!kept_answers::published()) {
        // The first lookups: nothing to answer from yet, not even whether
        // GConf may be asked.
        const order::Before before = order::before();
        const libraries::Lock lock;
        if (!kept_answers::published()) keepAnother(nullptr, before, nullptr);
        start();
        return;
    }
    const int64_t now = libraries::nowCoarseMs();
    int64_t due = dueAtMs.load(std::memory_order_relaxed);
    if (now < due || !dueAtMs.compare_exchange_strong(due, now + kIntervalMs, std::memory_order_relaxed)) return;
    if (tellRenewer()) return;
    // No renewer here (a child of fork(), or none could be started): one is
    // started where no one holds the lock, else the answers stay as kept.
    const libraries::TryLock lock;
    if (lock.held()) start();
}

char* answerAnew(const char* key, const order::Before& before) {
    char* answer = nullptr;
    {
        waiting.fetch_add(1, std::memory_order_acq_rel);
        const libraries::Lock lock;
        waiting.fetch_sub(1, std::memory_order_acq_rel);
        // Kept meanwhile by another caller.
        bool kept = false;
        const char* const text = kept_answers::findCurrent(key, &kept);
        if (kept) return text != nullptr ? strdup(text) : nullptr;
        if (kept_answers::keyCount() < kept_answers::kMaxKeys) {
            keepAnother(key, before, &answer);
        } else {
            // No room: asked of the sources each time.
            answer = order::compute(key, before, 0, gconf_source::mayAsk()).text;
        }
    }
    // What this lookup asked may have changed what the renewer waits on.
    tellRenewer();
    return answer;
}

void stop() {
    if (!renewer.running.load(std::memory_order_acquire)) return;
    renewer.running.store(false, std::memory_order_relaxed);
    const int fd = renewer.wakeFd.exchange(-1, std::memory_order_relaxed);
    if (renewer.pid.load(std::memory_order_relaxed) == getpid()) {
        renewer.stopping.store(true, std::memory_order_release);
        wake(fd);
        libraries::threads()->join(renewer.thread, nullptr);
    }
    close(fd);
}

void giveBack() {
    dueAtMs.store(0, std::memory_order_relaxed);
    gconfAskedMs = 0;
}

}  // namespace renewal
