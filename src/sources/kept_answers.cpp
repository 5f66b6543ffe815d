#include "sources/kept_answers.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "formats/byte_scan.h"

namespace kept_answers {

// One key's answer, inside a snapshot.
struct Entry {
    const char* key;
    size_t keyLength;
    const char* text;  // null: a null answer
    bool fromGconf;
    std::atomic<void*> made;  // a reader's token for the answer; null: none yet
};

// Immutable once published; one block of malloc's memory: the head, the
// entries, the hash table of their indexes (plus one; 0: empty), the bytes.
struct Snapshot {
    size_t count;
    size_t mask;  // the table's size, less one
    Entry* entries;
    const uint32_t* table;
    Snapshot* next;  // among the disposed
};

namespace {

// What is current before the first publish: never freed.
constinit Snapshot kNone = {0, 0, nullptr, nullptr, nullptr};

struct alignas(kCacheLine) Slot {
    std::atomic<const Snapshot*> held;
};
constinit Slot slots[kSlots] = {};
constinit std::atomic<const Snapshot*> current{&kNone};

// The readers that found every slot taken, counted in one of two epochs.
struct alignas(kCacheLine) Overflow {
    std::atomic<size_t> readers;
};
constinit Overflow overflow[2] = {};

// Snapshots no reader can hold whose tokens wait to be given back.
constinit std::atomic<Snapshot*> disposed{nullptr};
constinit std::atomic<unsigned> epoch{0};

// Replaced snapshots not freed yet, under the copy's lock, oldest first.
// Those before `beforeFlip` were retired before the epoch last changed and
// wait for the epoch before to be seen empty (`flipPending`); those before
// `overflowFree` no reader that found the slots taken can hold.
constinit const Snapshot* retired[kMaxRetired] = {};
constinit size_t retiredCount_ = 0;
constinit size_t beforeFlip = 0;
constinit size_t overflowFree = 0;
constinit bool flipPending = false;

// The pins of a reading: 0 none, 1 to kSlots a slot, then the two epochs.
constexpr uintptr_t kEpochPin = kSlots + 1;

// The first slot a thread tries, from its JNI environment's address.
size_t firstSlot(const void* reader) {
    return static_cast<size_t>((uint64_t{reinterpret_cast<uintptr_t>(reader)} * 0x9E3779B97F4A7C15u) >> 58) % kSlots;
}

// A key's hash, eight bytes at a time (a lookup hashes its key once: byte
// by byte, this was the largest part of its own work).  The table's size is
// far below the word, so the low bits serve on 32-bit machines too.
size_t hashOf(const char* key, size_t length) {
    uint64_t h = 0x9E3779B97F4A7C15u ^ length;
    size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        uint64_t word;
        memcpy(&word, key + at, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDu;
        h ^= h >> 32;
    }
    // The bytes left: a key of 8 bytes or more hashes its last 8 again, in
    // one load, rather than copying a tail of a length known only now.
    uint64_t tail = 0;
    if (at < length && length >= 8) {
        memcpy(&tail, key + length - 8, 8);
    } else {
        for (; at < length; ++at) tail = tail << 8 | static_cast<unsigned char>(key[at]);
    }
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53u;
    return static_cast<size_t>(h ^ (h >> 29));
}

bool sameText(const char* a, const char* b) {
    return a == b || (a != nullptr && b != nullptr && strcmp(a, b) == 0);
}

bool holdsTokens(const Snapshot& s) {
    for (size_t i = 0; i < s.count; ++i) {
        if (s.entries[i].made.load(std::memory_order_acquire) != nullptr) return true;
    }
    return false;
}

// A snapshot no reader can hold: freed, or, where it holds tokens, left
// for a reader to give them back.
void letGo(Snapshot* s) {
    if (!holdsTokens(*s)) {
        free(s);
        return;
    }
    Snapshot* head = disposed.load(std::memory_order_relaxed);
    do {
        s->next = head;
    } while (!disposed.compare_exchange_weak(head, s, std::memory_order_release, std::memory_order_relaxed));
}

void giveTokens(Snapshot* s, Dispose dispose, void* context) {
    for (size_t i = 0; i < s->count; ++i) {
        if (void* const token = s->entries[i].made.load(std::memory_order_acquire)) dispose(token, context);
    }
}

// Finds which retired snapshots no reader that found the slots taken can
// hold (overflowFree), changing the epoch where that needs one.
void advanceEpoch() {
    const unsigned now = epoch.load(std::memory_order_seq_cst);
    if (flipPending && overflow[now ^ 1u].readers.load(std::memory_order_seq_cst) == 0) {
        // Every reader of the epoch before has gone: what was retired
        // before the change is beyond them, and a reader that counted
        // itself since read a later snapshot.
        flipPending = false;
        overflowFree = beforeFlip;
    }
    if (flipPending || overflowFree == retiredCount_) return;
    if (overflow[now].readers.load(std::memory_order_seq_cst) == 0) {
        // None counted now: a reader that counts itself later reads the
        // current snapshot, not one retired.
        overflowFree = retiredCount_;
    } else {
        beforeFlip = retiredCount_;
        flipPending = true;
        epoch.store(now ^ 1u, std::memory_order_seq_cst);
    }
}

// Frees each retired snapshot that no reader can hold any more.
void reclaim() {
    advanceEpoch();
    size_t kept = 0;
    size_t keptFree = 0;
    size_t keptBeforeFlip = 0;
    for (size_t r = 0; r < retiredCount_; ++r) {
        bool held = r >= overflowFree;
        for (const Slot& slot : slots) held = held || slot.held.load(std::memory_order_seq_cst) == retired[r];
        if (held) {
            if (r < overflowFree) ++keptFree;
            if (r < beforeFlip) ++keptBeforeFlip;
            retired[kept++] = retired[r];
        } else {
            letGo(const_cast<Snapshot*>(retired[r]));
        }
    }
    retiredCount_ = kept;
    overflowFree = keptFree;
    beforeFlip = flipPending ? keptBeforeFlip : 0;
}

}  // namespace

Reading::Reading(const void* reader) : snapshot_(&kNone), pin_(0) { reopen(reader); }

void Reading::reopen(const void* reader) {
    close();
    const Snapshot* snapshot = current.load(std::memory_order_seq_cst);
    const size_t first = firstSlot(reader);
    for (size_t k = 0; k < kSlots; ++k) {
        const size_t index = (first + k) % kSlots;
        const Snapshot* expected = nullptr;
        if (!slots[index].held.compare_exchange_strong(expected, snapshot, std::memory_order_seq_cst)) continue;
        // Announced; it is the one read where it is still current.
        for (const Snapshot* again; (again = current.load(std::memory_order_seq_cst)) != snapshot;) {
            slots[index].held.store(again, std::memory_order_seq_cst);
            snapshot = again;
        }
        snapshot_ = snapshot;
        pin_ = index + 1;
        return;
    }
    // Every slot is taken: counted in the current epoch instead.  (The
    // epoch changes at most once a publish, so this seldom goes round.)
    for (;;) {
        const unsigned counted = epoch.load(std::memory_order_seq_cst);
        overflow[counted].readers.fetch_add(1, std::memory_order_seq_cst);
        if (epoch.load(std::memory_order_seq_cst) == counted) {
            snapshot_ = current.load(std::memory_order_seq_cst);
            pin_ = kEpochPin + counted;
            return;
        }
        overflow[counted].readers.fetch_sub(1, std::memory_order_release);
    }
}

void Reading::close() {
    release(pin_);
    pin_ = 0;
}

uintptr_t Reading::keep() {
    const uintptr_t pin = pin_;
    pin_ = 0;
    return pin;
}

void Reading::release(uintptr_t pin) {
    if (pin >= kEpochPin) {
        overflow[pin - kEpochPin].readers.fetch_sub(1, std::memory_order_release);
    } else if (pin != 0) {
        slots[pin - 1].held.store(nullptr, std::memory_order_release);
    }
}

namespace {

const char* findIn(const Snapshot& s, const char* key, bool* kept, std::atomic<void*>** made) {
    *kept = false;
    if (s.count == 0) return nullptr;
    const size_t length = byte_scan::length(key);
    if (length > kMaxKeyLength) return nullptr;
    for (size_t at = hashOf(key, length) & s.mask; s.table[at] != 0; at = (at + 1) & s.mask) {
        Entry& entry = s.entries[s.table[at] - 1];
        if (entry.keyLength == length && memcmp(entry.key, key, length) == 0) {
            *kept = true;
            if (made != nullptr) *made = &entry.made;
            return entry.text;
        }
    }
    return nullptr;
}

}  // namespace

const char* Reading::find(const char* key, bool* kept, std::atomic<void*>** made) const {
    return findIn(*snapshot_, key, kept, made);
}

const char* findCurrent(const char* key, bool* kept) {
    return findIn(*current.load(std::memory_order_relaxed), key, kept, nullptr);
}

bool published() { return current.load(std::memory_order_acquire) != &kNone; }

Draft::Draft() : failed_(false), count_(0), room_(0), items_(nullptr), table_(nullptr) {}

Draft::~Draft() {
    for (size_t i = 0; i < count_; ++i) {
        free(items_[i].key);
        free(items_[i].text);
    }
    free(items_);
    free(table_);
}

bool Draft::holds(const char* key) const {
    const size_t mask = 2 * kMaxKeys - 1;
    const size_t length = strlen(key);
    for (size_t at = hashOf(key, length) & mask; table_[at] != 0; at = (at + 1) & mask) {
        if (strcmp(items_[table_[at] - 1].key, key) == 0) return true;
    }
    return false;
}

bool Draft::add(const char* key, const char* text, bool fromGconf) {
    if (failed_ || count_ == kMaxKeys || strnlen(key, kMaxKeyLength + 1) > kMaxKeyLength) return false;
    if (table_ == nullptr) table_ = static_cast<uint32_t*>(calloc(2 * kMaxKeys, sizeof(uint32_t)));
    if (table_ == nullptr) {
        failed_ = true;
        return false;
    }
    if (holds(key)) return false;
    if (count_ == room_) {
        const size_t room = room_ == 0 ? 16 : 2 * room_;
        auto* const items = static_cast<Item*>(realloc(items_, room * sizeof(Item)));
        if (items == nullptr) {
            failed_ = true;
            return false;
        }
        items_ = items;
        room_ = room;
    }
    Item item = {strdup(key), text != nullptr ? strdup(text) : nullptr, fromGconf};
    if (item.key == nullptr || (text != nullptr && item.text == nullptr)) {
        free(item.key);
        free(item.text);
        failed_ = true;
        return false;
    }
    const size_t mask = 2 * kMaxKeys - 1;
    size_t at = hashOf(item.key, strlen(item.key)) & mask;
    while (table_[at] != 0) at = (at + 1) & mask;
    table_[at] = static_cast<uint32_t>(count_ + 1);
    items_[count_++] = item;
    return true;
}

void Draft::publish() {
    if (failed_) return;
    const Snapshot* const now = current.load(std::memory_order_relaxed);
    bool same = now != &kNone && now->count == count_;
    for (size_t i = 0; same && i < count_; ++i) {
        same = strcmp(now->entries[i].key, items_[i].key) == 0 && sameText(now->entries[i].text, items_[i].text) &&
               now->entries[i].fromGconf == items_[i].fromGconf;
    }
    if (same) return;
    // Room to retire the current one, where it can be freed now or later.
    if (retiredCount_ == kMaxRetired) reclaim();
    if (retiredCount_ == kMaxRetired) return;
    size_t tableSize = 1;
    while (tableSize < 2 * count_) tableSize *= 2;
    size_t bytes = 0;
    for (size_t i = 0; i < count_; ++i) {
        bytes += strlen(items_[i].key) + 1 + (items_[i].text != nullptr ? strlen(items_[i].text) + 1 : 0);
    }
    const size_t head = sizeof(Snapshot) + count_ * sizeof(Entry) + tableSize * sizeof(uint32_t);
    char* const block = static_cast<char*>(malloc(head + bytes));
    if (block == nullptr) return;  // the current one stays, and the next renewal tries again
    auto* const entries = reinterpret_cast<Entry*>(block + sizeof(Snapshot));
    auto* const table = reinterpret_cast<uint32_t*>(block + sizeof(Snapshot) + count_ * sizeof(Entry));
    memset(table, 0, tableSize * sizeof(uint32_t));
    char* text = block + head;
    for (size_t i = 0; i < count_; ++i) {
        const size_t keyLength = strlen(items_[i].key);
        memcpy(text, items_[i].key, keyLength + 1);
        new (&entries[i]) Entry{text, keyLength, nullptr, items_[i].fromGconf, {nullptr}};
        text += keyLength + 1;
        if (items_[i].text != nullptr) {
            const size_t length = strlen(items_[i].text);
            memcpy(text, items_[i].text, length + 1);
            entries[i].text = text;
            text += length + 1;
        }
        size_t at = hashOf(entries[i].key, keyLength) & (tableSize - 1);
        while (table[at] != 0) at = (at + 1) & (tableSize - 1);
        table[at] = static_cast<uint32_t>(i + 1);
    }
    auto* const snapshot = reinterpret_cast<Snapshot*>(block);
    *snapshot = {count_, tableSize - 1, entries, table, nullptr};
    const Snapshot* const old = current.exchange(snapshot, std::memory_order_seq_cst);
    if (old != &kNone) retired[retiredCount_++] = old;
    reclaim();
}

size_t keyCount() { return current.load(std::memory_order_relaxed)->count; }

const char* keyAt(size_t index) { return current.load(std::memory_order_relaxed)->entries[index].key; }

const char* textAt(size_t index) { return current.load(std::memory_order_relaxed)->entries[index].text; }

bool fromGconfAt(size_t index) { return current.load(std::memory_order_relaxed)->entries[index].fromGconf; }

size_t retiredCount() { return retiredCount_; }

void disposeEach(Dispose dispose, void* context) {
    if (disposed.load(std::memory_order_relaxed) == nullptr) return;
    Snapshot* s = disposed.exchange(nullptr, std::memory_order_acquire);
    while (s != nullptr) {
        Snapshot* const next = s->next;
        giveTokens(s, dispose, context);
        free(s);
        s = next;
    }
}

void giveBack(Dispose dispose, void* context) {
    const Snapshot* const old = current.exchange(&kNone, std::memory_order_seq_cst);
    if (old != &kNone) retired[retiredCount_++] = old;
    for (size_t r = 0; r < retiredCount_; ++r) {
        auto* const s = const_cast<Snapshot*>(retired[r]);
        giveTokens(s, dispose, context);
        free(s);
    }
    disposeEach(dispose, context);
    retiredCount_ = 0;
    beforeFlip = 0;
    overflowFree = 0;
    flipPending = false;
}

}  // namespace kept_answers
