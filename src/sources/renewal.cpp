#include "sources/renewal.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "sources/gconf_source.h"
#include "sources/gsettings_source.h"
#include "sources/kept_answers.h"
#include "sources/order.h"
#include "sources/portal_source.h"
#include "sources/xsettings_source.h"
#include "platform/libraries.h"

namespace renewal {
namespace {

// When the next renewal is due, on the coarse clock; 0: at once.
constinit std::atomic<int64_t> dueAtMs{0};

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

// Renews the kept answers, with `extra`'s answer added (into *extraAnswer,
// in malloc's memory) where it is given.  Call it with the copy's lock held.
void renew(uint64_t portalEndedBefore, const char* extra, char** extraAnswer) {
    dueAtMs.store(libraries::nowCoarseMs() + kIntervalMs, std::memory_order_relaxed);
    // 1. Each source's own state.
    const int wait = xsettings_source::refresh();
    if (wait >= 0) {
        // The display's first connection: the lock goes while it comes.
        libraries::unlockCopy();
        awaitAndClose(wait, xsettings_source::kWaitMs);
        libraries::relockCopy();
        xsettings_source::refresh();
    }
    gsettings_source::refresh();
    // 2. The sources asked again for every key kept.
    kept_answers::Draft draft(gconf_source::mayAsk());
    kept_answers::forEachKey([&](const char* key) {
        char* const text = order::compute(key, portalEndedBefore, kPortalMaxAgeMs);
        draft.add(key, text);
        free(text);
    });
    if (extra != nullptr) {
        *extraAnswer = order::compute(extra, portalEndedBefore, 0);
        draft.add(extra, *extraAnswer);
    }
    // 3. Published where anything differs.
    draft.publish();
}

}  // namespace

void renewIfDue() {
    if (!kept_answers::published()) {
        // The first lookups: nothing to answer from yet, not even whether
        // GConf may be asked.
        const uint64_t portalEndedBefore = portal_source::endedSoFar();
        const libraries::Lock lock;
        if (!kept_answers::published()) renew(portalEndedBefore, nullptr, nullptr);
        return;
    }
    const int64_t now = libraries::nowCoarseMs();
    if (now < dueAtMs.load(std::memory_order_relaxed)) return;
    const libraries::TryLock lock;
    if (lock.held() && now >= dueAtMs.load(std::memory_order_relaxed)) {
        renew(portal_source::endedSoFar(), nullptr, nullptr);
    }
}

char* answerAnew(const char* key, uint64_t portalEndedBefore) {
    const libraries::Lock lock;
    // Kept meanwhile by another caller.
    bool kept = false;
    const char* const text = kept_answers::findCurrent(key, &kept);
    if (kept) return text != nullptr ? strdup(text) : nullptr;
    char* answer = nullptr;
    if (kept_answers::keyCount() < kept_answers::kMaxKeys) {
        renew(portalEndedBefore, key, &answer);
    } else {
        // No room: asked of the sources each time.
        answer = order::compute(key, portalEndedBefore, 0);
    }
    return answer;
}

void giveBack() { dueAtMs.store(0, std::memory_order_relaxed); }

}  // namespace renewal
