// The answers the library keeps, so that a lookup reads them with no lock, no
// system call and no getenv: one immutable snapshot at a time, which holds
// for each GConf key asked so far (up to kMaxKeys) the sources' answer
// (order::compute), and whether GConf gave it.  The
// renewal (renewal.h) makes each new snapshot, under the copy's lock, and
// publishes it in place of the current one; readers never wait for it, nor
// for one another, nor for the lock.
//
// Reclamation, by hazard pointers: a reader announces the snapshot it reads
// in a slot of its own (one of kSlots, each on a cache line of its own,
// kCacheLine bytes on this architecture, the first tried chosen by the
// thread's JNI environment, claimed with one compare-and-swap), then checks
// that the snapshot is still the current one, and clears the slot once it is
// done, whenever that is (the Java string built).  A snapshot that is
// replaced is retired, and freed by a later publish once no slot names it.
// Safe because both sides use sequentially consistent operations: a
// reader's announcement comes before its check, the writer's replacement
// before its scan of the slots, so where the reader's check still found the
// old snapshot current, the writer's scan finds the announcement, and a
// reader whose check found a newer one reads that one instead.
//
// A reader that finds every slot taken (more threads inside a lookup at once
// than slots, or threads put off by the scheduler while they hold one) does
// not wait either: it counts itself in the current one of two epochs
// (one fetch-and-add on a counter of their own), checks the epoch is still
// the current one, and reads the current snapshot.  A publish frees a
// snapshot retired before the last change of epoch only once the counter of
// the epoch before has been seen at 0 (no reader of it is left), and changes
// the epoch where the current counter is not 0 and something waits to be
// freed.  The writer never waits for a reader either: what it cannot free
// yet waits for a later publish.  At most kMaxRetired snapshots wait so;
// where that many do, a publish is put off (the current snapshot stays, and
// the next renewal tries again).
//
// What a reader makes of an answer (the JNI edge: a global reference to
// the Java string it built) it may keep with the answer, once, for every
// later reader of that snapshot (Reading::find()'s `made`).  A snapshot
// that holds such a token is not freed by the writer, which cannot give the
// token back: once no reader can hold it, it waits among the disposed, which
// a later reader gives back and frees (disposeEach()).
//
// Lifetime: this copy's, until giveBack(), which frees every snapshot; the
// JVM unloads the library only once no thread is inside one of its methods,
// so no reader is left then.
#ifndef XDGDIRECTORY_KEPT_ANSWERS_H
#define XDGDIRECTORY_KEPT_ANSWERS_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

namespace kept_answers {

constexpr size_t kMaxKeys = 4096;
// (A build may choose fewer slots: the ThreadSanitizer test's has 8, so that
// readers past them come with a few threads, not the hundred that its
// runtime, stopping them all to reset its clocks, took minutes over.)
#ifdef XDG_KEPT_ANSWERS_SLOTS
constexpr size_t kSlots = XDG_KEPT_ANSWERS_SLOTS;
#else
constexpr size_t kSlots = 64;
#endif
constexpr size_t kMaxRetired = 256;
// Longer keys are never kept (GConf refuses them anyway).
constexpr size_t kMaxKeyLength = 4096;

// The cache line of this architecture, which two processors' writes contend
// for: 256 bytes on z/Architecture, 128 on POWER, 64 elsewhere.
#if defined(__s390x__) || defined(__s390__)
constexpr size_t kCacheLine = 256;
#elif defined(__powerpc64__) || defined(__powerpc__)
constexpr size_t kCacheLine = 128;
#else
constexpr size_t kCacheLine = 64;
#endif

struct Snapshot;

// The current snapshot, read by one thread.
class Reading {
public:
    // Pins the current snapshot for the thread whose JNI environment is `reader`.
    explicit Reading(const void* reader);
    ~Reading() { close(); }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    // The kept answer for `key` (*kept says whether there is one): null for
    // a null answer.  Valid until this reading is closed.  Where `made` is
    // given, *made is where a token made of the answer is kept (null
    // until one is set with a compare-and-swap), for as long as the
    // answer.
    const char* find(const char* key, bool* kept, std::atomic<void*>** made = nullptr) const;

    // Lets go of the snapshot, and pins the current one again.
    void close();
    void reopen(const void* reader);

    // Hands the pin on: the snapshot stays pinned past this object, until
    // release() is given the token.
    uintptr_t keep();
    static void release(uintptr_t token);

private:
    const Snapshot* snapshot_;
    uintptr_t pin_;  // 0: none
};

// Whether a snapshot was ever published (the first lookups renew first).
bool published();

// A new snapshot, built by the renewal under the copy's lock.
class Draft {
public:
    Draft();
    ~Draft();
    Draft(const Draft&) = delete;
    Draft& operator=(const Draft&) = delete;

    // Adds `key`'s answer (null: null), and whether GConf gave it; false
    // where the draft holds the key already or is full, or where memory runs
    // out (the draft is then not published).
    bool add(const char* key, const char* text, bool fromGconf = false);

    // Publishes the draft where it differs from the current snapshot, or
    // where none was published yet.  Call it with the copy's lock held.
    void publish();

private:
    struct Item {
        char* key;
        char* text;
        bool fromGconf;
    };
    bool holds(const char* key) const;

    bool failed_;
    size_t count_;
    size_t room_;
    Item* items_;        // malloc's memory, room_ of them
    uint32_t* table_;    // the items' indexes (plus one; 0: empty), 2 * kMaxKeys of them, or null
};

// The keys of the current snapshot, for the renewal to ask again, in the
// order they were first asked.  Call them with the copy's lock held (the
// snapshot cannot be retired meanwhile).
size_t keyCount();
const char* keyAt(size_t index);
// The kept answer at `index` of the current snapshot, and whether GConf
// gave it; valid while the lock is held.
const char* textAt(size_t index);
bool fromGconfAt(size_t index);

// The kept answer for `key` in the current snapshot, as Reading::find()
// gives it; valid while the lock is held.  Call it with the copy's lock
// held.
const char* findCurrent(const char* key, bool* kept);

// Snapshots retired and not freed yet.  Call it with the copy's lock held.
size_t retiredCount();

// Gives each token of a snapshot that no reader can hold any more to
// dispose(token, context), and frees the snapshot.  Called by readers; one
// at a time takes what waits, and costs one atomic load where nothing does.
using Dispose = void (*)(void* token, void* context);
void disposeEach(Dispose dispose, void* context);

// Frees every snapshot, its tokens given to dispose(token, context) (the
// library is being unloaded).  Call it with the copy's lock held.
void giveBack(Dispose dispose, void* context);

}  // namespace kept_answers

#endif
