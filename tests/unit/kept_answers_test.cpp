// The kept answers' own protocol, against the module alone: what a reading
// pins stays readable across publishes, readers that find every slot taken
// read without waiting and are never freed under, what is retired is freed
// once no reader can hold it, and a draft keeps each key once, up to its
// room.  Run under the sanitize preset too, where a snapshot freed under a
// reader is a heap-use-after-free.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sources/kept_answers.h"

namespace {

using kept_answers::Draft;
using kept_answers::Reading;

// Publishes one snapshot holding keys k0.. k<count-1>, each answering
// "<generation>/<index>".
void publish(int generation, size_t count = 3) {
    Draft draft;
    for (size_t i = 0; i < count; ++i) {
        const std::string key = "k" + std::to_string(i);
        const std::string text = std::to_string(generation) + "/" + std::to_string(i);
        EXPECT_TRUE(draft.add(key.c_str(), text.c_str(), i == 0));
    }
    draft.publish();
}

std::string answer(const Reading& reading, const char* key) {
    bool kept = false;
    const char* const text = reading.find(key, &kept);
    return kept ? (text != nullptr ? text : "(null)") : "(not kept)";
}

// Readings that hold every slot, for as long as they live.
struct EverySlot {
    explicit EverySlot(const void* reader) {
        for (size_t i = 0; i < kept_answers::kSlots; ++i) held.push_back(std::make_unique<Reading>(reader));
    }
    void letGo() { held.clear(); }
    std::vector<std::unique_ptr<Reading>> held;
};

// A reading made while every slot is taken, so counted in an epoch; the
// slots are let go at once.
std::unique_ptr<Reading> pastEverySlot(const void* reader) {
    const EverySlot slotted(reader);
    return std::make_unique<Reading>(reader);
}

class KeptAnswers : public testing::Test {
protected:
    void TearDown() override { kept_answers::giveBack(ignore, nullptr); }
    static void ignore(void*, void*) {}
};

TEST_F(KeptAnswers, aPinnedSnapshotOutlivesEveryPublishAndIsFreedOnceLetGo) {
    publish(1);
    int reader = 0;
    Reading pinned(&reader);
    for (int generation = 2; generation < 20; ++generation) publish(generation);
    // Still the first one's, whole, beside the current one.
    EXPECT_EQ(answer(pinned, "k2"), "1/2");
    EXPECT_EQ(kept_answers::retiredCount(), 1u);
    Reading now(&reader);
    EXPECT_EQ(answer(now, "k2"), "19/2");
    pinned.close();
    now.close();
    publish(20);
    EXPECT_EQ(kept_answers::retiredCount(), 0u);
}

TEST_F(KeptAnswers, readersPastEverySlotReadTheCurrentSnapshotAndAreNotFreedUnder) {
    publish(1);
    int reader = 0;
    EverySlot slotted(&reader);
    // Every slot taken: these count themselves in an epoch instead.
    Reading first(&reader);
    publish(2);
    Reading second(&reader);
    publish(3);
    EXPECT_EQ(answer(first, "k0"), "1/0");
    EXPECT_EQ(answer(second, "k0"), "2/0");
    slotted.letGo();
    // The slots' snapshot and the first are free; the second's is held.
    publish(4);
    EXPECT_EQ(answer(second, "k0"), "2/0");
    first.close();
    publish(5);
    EXPECT_EQ(answer(second, "k0"), "2/0");
    EXPECT_GE(kept_answers::retiredCount(), 1u);
    second.close();
    publish(6);
    publish(7);
    EXPECT_EQ(kept_answers::retiredCount(), 0u);
}

// Readers past the slots in both epochs by turns: each snapshot retired
// before a change of epoch is freed as soon as the epoch before is empty,
// while the other epoch still counts a reader, and never before.
TEST_F(KeptAnswers, eachEpochsSnapshotsAreFreedOnceItsReadersHaveGone) {
    publish(1);
    int reader = 0;
    auto a = pastEverySlot(&reader);  // epoch 0, the first snapshot
    publish(2);                       // the epoch changes: a's may still be read
    auto b = pastEverySlot(&reader);  // epoch 1, the second
    a.reset();
    publish(3);  // epoch 0 is empty: the first goes, the second stays for b
    EXPECT_EQ(kept_answers::retiredCount(), 1u);
    EXPECT_EQ(answer(*b, "k1"), "2/1");
    auto c = pastEverySlot(&reader);  // epoch 0 again, the third
    b.reset();
    publish(4);  // epoch 1 is empty: the second goes, the third stays for c
    EXPECT_EQ(kept_answers::retiredCount(), 1u);
    EXPECT_EQ(answer(*c, "k1"), "3/1");
    c.reset();
    publish(5);
    EXPECT_EQ(kept_answers::retiredCount(), 0u);
}

TEST_F(KeptAnswers, aReaderHeldForEverPutsPublishesOffOnceTheRetiredFillTheirRoom) {
    publish(0);
    int reader = 0;
    const auto held = pastEverySlot(&reader);
    const int publishes = static_cast<int>(kept_answers::kMaxRetired) + 50;
    for (int generation = 1; generation <= publishes; ++generation) publish(generation);
    EXPECT_LE(kept_answers::retiredCount(), kept_answers::kMaxRetired);
    EXPECT_EQ(answer(*held, "k1"), "0/1");
    {
        Reading now(&reader);
        const std::string current = answer(now, "k1");
        EXPECT_NE(current, "0/1");
        EXPECT_NE(current, std::to_string(publishes) + "/1");  // put off
    }
    held->close();
    publish(publishes + 1);
    publish(publishes + 2);
    EXPECT_EQ(kept_answers::retiredCount(), 0u);
    Reading now(&reader);
    EXPECT_EQ(answer(now, "k1"), std::to_string(publishes + 2) + "/1");
}

TEST_F(KeptAnswers, aDraftKeepsEachKeyOnceAndUpToItsRoom) {
    Draft draft;
    EXPECT_TRUE(draft.add("a", "1"));
    EXPECT_FALSE(draft.add("a", "2"));
    EXPECT_TRUE(draft.add("b", nullptr));
    char key[16];
    for (size_t i = 2; i < kept_answers::kMaxKeys; ++i) {
        snprintf(key, sizeof key, "key%zu", i);
        ASSERT_TRUE(draft.add(key, key));
    }
    EXPECT_FALSE(draft.add("one too many", "x"));
    EXPECT_FALSE(draft.add(std::string(kept_answers::kMaxKeyLength + 1, 'k').c_str(), "x"));
    draft.publish();
    int reader = 0;
    Reading reading(&reader);
    EXPECT_EQ(answer(reading, "a"), "1");
    EXPECT_EQ(answer(reading, "b"), "(null)");
    EXPECT_EQ(answer(reading, "key4095"), "key4095");
    EXPECT_EQ(answer(reading, "one too many"), "(not kept)");
    EXPECT_EQ(kept_answers::keyCount(), kept_answers::kMaxKeys);
}

// Which source gave an answer is part of it: a draft that differs in that
// alone replaces the current snapshot, and one that differs in nothing does
// not.
TEST_F(KeptAnswers, aDraftThatDiffersOnlyInWhoAnsweredIsPublished) {
    const auto publishOne = [](bool fromGconf) {
        Draft draft;
        draft.add("k", "v", fromGconf);
        draft.publish();
    };
    publishOne(true);
    EXPECT_TRUE(kept_answers::fromGconfAt(0));
    publishOne(false);
    EXPECT_FALSE(kept_answers::fromGconfAt(0));
    int reader = 0;
    const Reading pinned(&reader);
    publishOne(false);
    EXPECT_EQ(kept_answers::retiredCount(), 0u) << "the same answers published again";
}

// Tokens a reader made of an answer: kept with it for every later reader
// of that snapshot, given back once each, once no reader can hold it, and
// at the end.
void count(void* token, void* context) { static_cast<std::vector<void*>*>(context)->push_back(token); }

TEST_F(KeptAnswers, tokensMadeOfAnAnswerAreGivenBackOnceEachWhenItGoes) {
    publish(1);
    int reader = 0;
    int first = 0, second = 0, third = 0;
    {
        Reading reading(&reader);
        bool kept = false;
        std::atomic<void*>* made = nullptr;
        reading.find("k1", &kept, &made);
        ASSERT_NE(made, nullptr);
        void* expected = nullptr;
        EXPECT_TRUE(made->compare_exchange_strong(expected, &first));
        Reading again(&reader);
        std::atomic<void*>* same = nullptr;
        again.find("k1", &kept, &same);
        EXPECT_EQ(same->load(), &first);
    }
    std::vector<void*> given;
    kept_answers::disposeEach(count, &given);
    EXPECT_TRUE(given.empty()) << "given back while its answer is current";
    {
        Reading pinned(&reader);
        publish(2);
        kept_answers::disposeEach(count, &given);
        EXPECT_TRUE(given.empty()) << "given back while a reader holds it";
        bool kept = false;
        std::atomic<void*>* made = nullptr;
        EXPECT_STREQ(pinned.find("k1", &kept, &made), "1/1");
        EXPECT_EQ(made->load(), &first);
    }
    publish(3);
    kept_answers::disposeEach(count, &given);
    EXPECT_EQ(given, std::vector<void*>{&first});
    kept_answers::disposeEach(count, &given);
    EXPECT_EQ(given.size(), 1u) << "given back twice";
    {
        Reading reading(&reader);
        bool kept = false;
        std::atomic<void*>* made = nullptr;
        reading.find("k0", &kept, &made);
        made->store(&second);
        reading.find("k2", &kept, &made);
        made->store(&third);
    }
    given.clear();
    kept_answers::giveBack(count, &given);
    EXPECT_EQ(given.size(), 2u);
    EXPECT_NE(std::find(given.begin(), given.end(), &second), given.end());
    EXPECT_NE(std::find(given.begin(), given.end(), &third), given.end());
}

// Many more readers than slots, each reading a snapshot whole while the
// writer publishes: every snapshot a reader sees is one generation's.
TEST_F(KeptAnswers, readersBesideAWriterEachSeeOneWholeSnapshot) {
    publish(0, 8);
    std::atomic<bool> done{false};
    std::atomic<long> torn{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    const size_t count = 2 * kept_answers::kSlots;
    for (size_t t = 0; t < count; ++t) {
        readers.emplace_back([&, t] {
            const void* const self = &readers + t;
            while (!done.load()) {
                Reading reading(self);
                const std::string first = answer(reading, "k0");
                const std::string generation = first.substr(0, first.find('/'));
                for (int i = 1; i < 8; ++i) {
                    if (answer(reading, ("k" + std::to_string(i)).c_str()) != generation + "/" + std::to_string(i)) {
                        ++torn;
                    }
                }
                if (t % 3 == 0) std::this_thread::yield();  // some hold theirs across a publish
                ++reads;
            }
        });
    }
    // Publishing without a pause, far faster than the renewer ever does (at
    // most every 10 ms), can keep readers past the slots retrying for a new
    // epoch, and a reader put off by the scheduler keeps every later
    // snapshot retired, so that each publish scans the full room against
    // every slot.  With 128 readers on two loaded cores, under
    // ThreadSanitizer's pace, 3,000 such publishes took longer than the
    // suite's timeout: the writer stops after 3,000 publishes once the
    // readers have read 100,000 times, and after 20 s whatever it has done.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int generation = 1;
         (generation < 3000 || reads.load() < 100000) && std::chrono::steady_clock::now() < until; ++generation) {
        publish(generation, 8);
    }
    done = true;
    for (auto& thread : readers) thread.join();
    EXPECT_EQ(torn.load(), 0);
    publish(-1, 8);
    EXPECT_EQ(kept_answers::retiredCount(), 0u);
}

}  // namespace
