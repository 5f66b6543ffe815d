#include "sources/kept_answers.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "platform/files.h"
#include "platform/libraries.h"

namespace kept_answers {

// One key's answer, inside a snapshot.
struct Entry {
    const char* key;
    size_t keyLength;
    const char* text;  // null: a null answer
};

// Immutable once published; one block of malloc's memory: the head, the
// entries, the hash table of their indexes (plus one; 0: empty), the bytes.
struct Snapshot {
    bool askGconf;
    size_t count;
    size_t mask;  // the table's size, less one
    const Entry* entries;
    const uint32_t* table;
};

namespace {

// What is current before the first publish: never freed.
constinit const Snapshot kNone = {false, 0, 0, nullptr, nullptr};

struct alignas(64) Slot {
    std::atomic<const Snapshot*> held;
};
constinit Slot slots[kSlots] = {};
constinit std::atomic<const Snapshot*> current{&kNone};

// Replaced snapshots not freed yet, under the copy's lock: one a slot at
// most is still held, and one was just retired.
constinit const Snapshot* retired[kSlots + 1] = {};
constinit size_t retiredCount = 0;

// The pin of a reading that holds the copy's lock instead of a slot.
constexpr uintptr_t kLockedPin = ~uintptr_t{0};

// The first slot a thread tries, from its JNI environment's address.
size_t firstSlot(const void* reader) {
    return static_cast<size_t>((uint64_t{reinterpret_cast<uintptr_t>(reader)} * 0x9E3779B97F4A7C15u) >> 58) % kSlots;
}

// (The table's size is far below the word, so the hash's low bits serve on 32-bit machines too.)
size_t hashOf(const char* key, size_t length) {
    return static_cast<size_t>(files::hash(files::kFnvOffset, key, length));
}

bool sameText(const char* a, const char* b) {
    return a == b || (a != nullptr && b != nullptr && strcmp(a, b) == 0);
}

// Frees each retired snapshot that no slot holds.
void reclaim() {
    size_t kept = 0;
    for (size_t r = 0; r < retiredCount; ++r) {
        bool held = false;
        for (const Slot& slot : slots) held = held || slot.held.load(std::memory_order_seq_cst) == retired[r];
        if (held) {
            retired[kept++] = retired[r];
        } else {
            free(const_cast<Snapshot*>(retired[r]));
        }
    }
    retiredCount = kept;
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
    // Every slot is taken: no snapshot is retired while the lock is held.
    libraries::relockCopy();
    snapshot_ = current.load(std::memory_order_relaxed);
    pin_ = kLockedPin;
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
    if (pin == kLockedPin) {
        libraries::unlockCopy();
    } else if (pin != 0) {
        slots[pin - 1].held.store(nullptr, std::memory_order_release);
    }
}

bool Reading::askGconf() const { return snapshot_->askGconf; }

namespace {

const char* findIn(const Snapshot& s, const char* key, bool* kept) {
    *kept = false;
    if (s.count == 0) return nullptr;
    const size_t length = strnlen(key, kMaxKeyLength + 1);
    if (length > kMaxKeyLength) return nullptr;
    for (size_t at = hashOf(key, length) & s.mask; s.table[at] != 0; at = (at + 1) & s.mask) {
        const Entry& entry = s.entries[s.table[at] - 1];
        if (entry.keyLength == length && memcmp(entry.key, key, length) == 0) {
            *kept = true;
            return entry.text;
        }
    }
    return nullptr;
}

}  // namespace

const char* Reading::find(const char* key, bool* kept) const { return findIn(*snapshot_, key, kept); }

const char* findCurrent(const char* key, bool* kept) {
    return findIn(*current.load(std::memory_order_relaxed), key, kept);
}

bool published() { return current.load(std::memory_order_acquire) != &kNone; }

Draft::Draft(bool askGconf) : askGconf_(askGconf), failed_(false), count_(0), items_{} {}

Draft::~Draft() {
    for (size_t i = 0; i < count_; ++i) {
        free(items_[i].key);
        free(items_[i].text);
    }
}

bool Draft::add(const char* key, const char* text) {
    if (count_ == kMaxKeys || strnlen(key, kMaxKeyLength + 1) > kMaxKeyLength) return false;
    Item item = {strdup(key), text != nullptr ? strdup(text) : nullptr};
    if (item.key == nullptr || (text != nullptr && item.text == nullptr)) {
        free(item.key);
        free(item.text);
        failed_ = true;
        return false;
    }
    items_[count_++] = item;
    return true;
}

void Draft::publish() {
    if (failed_) return;
    const Snapshot* const now = current.load(std::memory_order_relaxed);
    bool same = now != &kNone && now->askGconf == askGconf_ && now->count == count_;
    for (size_t i = 0; same && i < count_; ++i) {
        same = strcmp(now->entries[i].key, items_[i].key) == 0 && sameText(now->entries[i].text, items_[i].text);
    }
    if (same) return;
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
        entries[i] = {text, keyLength, nullptr};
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
    *snapshot = {askGconf_, count_, tableSize - 1, entries, table};
    const Snapshot* const old = current.exchange(snapshot, std::memory_order_seq_cst);
    if (old != &kNone) retired[retiredCount++] = old;
    reclaim();
}

size_t keyCount() { return current.load(std::memory_order_relaxed)->count; }

const char* keyAt(size_t index) { return current.load(std::memory_order_relaxed)->entries[index].key; }

void giveBack() {
    const Snapshot* const old = current.exchange(&kNone, std::memory_order_seq_cst);
    if (old != &kNone) retired[retiredCount++] = old;
    for (size_t r = 0; r < retiredCount; ++r) free(const_cast<Snapshot*>(retired[r]));
    retiredCount = 0;
}

}  // namespace kept_answers
