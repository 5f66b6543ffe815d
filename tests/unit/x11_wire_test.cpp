// The X protocol's few requests as the library writes them, the framing of
// what a server sends back, trusting none of its counts, and display names
// read as libxcb reads them.
#include "formats/x11_display.h"
#include "formats/x11_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Packs the values end to end, each at a byte offset four past the last, so a run of request
// fields can be compared in one go: {7, 8} gives eight bytes, with 8 written at offset 4.
Bytes card32s(std::initializer_list<uint32_t> values) {
    Bytes out(values.size() * 4);
    size_t at = 0;
    for (const uint32_t value : values) {
        x11_wire::putCard32(out.data(), at, value);
        at += 4;
    }
    return out;
}

TEST(X11WireRequests, AreLaidOutAsTheProtocolSays) {
    unsigned char out[x11_wire::kMaxRequest];
    // InternAtom: opcode, only-if-exists 0, length in units, the name's length, the name padded.
    ASSERT_EQ(x11_wire::internAtom("MANAGER", 7, out), 16u);
    EXPECT_EQ(out[0], 16);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(x11_wire::card16At(out, 2), 4);
    EXPECT_EQ(x11_wire::card16At(out, 4), 7);
    // The length 8 is given to both strings because a constructor that stops at a NUL would drop
    // the padding byte, and the test would no longer show that it is written as zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 8), 8), std::string("MANAGER\0", 8));
    ASSERT_EQ(x11_wire::internAtom("ABCD", 4, out), 12u);  // no padding where none is needed
    EXPECT_EQ(x11_wire::card16At(out, 2), 3);

    ASSERT_EQ(x11_wire::getSelectionOwner(0x1234, out), 8u);
    EXPECT_EQ(out[0], 23);
    EXPECT_EQ(x11_wire::card16At(out, 2), 2);
    EXPECT_EQ(x11_wire::card32At(out, 4), 0x1234u);

    // The 16 bytes are the 4-byte head, the window, a mask naming one attribute, and that
    // attribute's value, hence a length of 4 units.
    ASSERT_EQ(x11_wire::selectEvents(0x200001, x11_wire::kPropertyChangeMask, out), 16u);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(x11_wire::card16At(out, 2), 4);
    EXPECT_EQ(Bytes(out + 4, out + 16), card32s({0x200001, x11_wire::kCwEventMask, x11_wire::kPropertyChangeMask}));

    ASSERT_EQ(x11_wire::getProperty(7, 8, x11_wire::kAnyPropertyType, 0, 1 << 18, out), 24u);
    EXPECT_EQ(out[0], 20);
    EXPECT_EQ(out[1], 0);  // not deleted
    EXPECT_EQ(x11_wire::card16At(out, 2), 6);
    // Window, property, type, offset and length, in that order. The protocol counts the last two
    // in 4-byte units, so 1 << 18 asks for up to 1 MiB.
    EXPECT_EQ(Bytes(out + 4, out + 24), card32s({7, 8, 0, 0, 1 << 18}));
}

TEST(X11WireRequests, AnAtomNameTooLongIsNotWritten) {
    const std::string longest(x11_wire::kMaxAtomName, 'a');
    // Eight bytes of slack beyond the largest request, with a fill that differs from the opcode
    // 16, so a refused call that had begun to write would show in the first byte.
    unsigned char out[x11_wire::kMaxRequest + 8];
    memset(out, 0xAA, sizeof out);
    EXPECT_EQ(x11_wire::internAtom(longest.data(), longest.size() + 1, out), 0u);
    EXPECT_EQ(out[0], 0xAA);
    // The longest name must fill kMaxRequest exactly, which ties the two constants together:
    // raising one without the other fails here.
    EXPECT_EQ(x11_wire::internAtom(longest.data(), longest.size(), out), x11_wire::kMaxRequest);
}

// A packet's first 32 bytes: its code, and the count of units after it.
Bytes packet(uint8_t code, uint32_t units, size_t have) {
    Bytes out(have, 0);
    out[0] = code;
    // A packet too short to hold the count is left without one, as writing it would run past the
    // vector.
    if (have >= 8) x11_wire::putCard32(out.data(), 4, units);
    return out;
}

struct SplitCase {
    const char* what;
    uint8_t code;
    uint32_t units;  // the count at byte 4
    size_t have;     // bytes there
    // The limit is inclusive and covers the whole packet, its first 32 bytes as well: with 64, a
    // packet of 64 bytes passes and one of 68 does not.
    uint64_t maxLength;
    x11_wire::Split split;
    // Needs 64 bits: 0xFFFFFFFF units make 32 + 4 * 0xFFFFFFFF = 17,179,869,212 bytes, which in 32
    // bits would wrap to 28 and look like a short packet.
    uint64_t length;  // where kPacket or a known kNeedMore
};

class X11WireSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(X11WireSplit, FindsThePacketOrSaysWhy) {
    const SplitCase& c = GetParam();
    const Bytes bytes = packet(c.code, c.units, c.have);
    uint64_t length = 0;
    EXPECT_EQ(x11_wire::nextPacket(bytes.data(), bytes.size(), c.maxLength, &length), c.split);
    // Starting from 0 matters for the packet with fewer than 32 bytes, whose full length cannot be
    // known yet. For one that is too long, the length is left unchecked.
    if (c.split != x11_wire::Split::kTooLong) EXPECT_EQ(length, c.length);
}

// Replies and generic events (code 35) take 32 + 4 * units bytes, so 2 units make 40, and with 39
// there the answer is to wait for 40. Errors and other events are 32 bytes whatever byte 4 holds,
// and an_error's 8 further bytes belong to what follows. The top bit of an event's code marks one
// sent by a client and must be masked off before comparing with 35.
INSTANTIATE_TEST_SUITE_P(
    Packets, X11WireSplit,
    testing::Values(
        SplitCase{"half_a_packet", 28, 0, 31, 1 << 20, x11_wire::Split::kNeedMore, 0},
        // An event's byte 4 is no count.
        SplitCase{"an_event", 28, 0xFFFFFFFF, 32, 64, x11_wire::Split::kPacket, 32},
        SplitCase{"an_error", 0, 0xFFFFFFFF, 40, 64, x11_wire::Split::kPacket, 32},
        SplitCase{"a_reply", 1, 2, 40, 64, x11_wire::Split::kPacket, 40},
        SplitCase{"a_reply_not_all_there", 1, 2, 39, 64, x11_wire::Split::kNeedMore, 40},
        SplitCase{"a_generic_event", 35, 1, 36, 64, x11_wire::Split::kPacket, 36},
        SplitCase{"a_generic_event_sent_by_a_client", 35 | 0x80, 1, 36, 64, x11_wire::Split::kPacket, 36},
        // A reply that claims 16 GiB is refused before anything is waited for.
        SplitCase{"a_reply_longer_than_allowed", 1, 0xFFFFFFFF, 32, 1 << 20, x11_wire::Split::kTooLong, 0},
        SplitCase{"a_reply_just_allowed", 1, 8, 64, 64, x11_wire::Split::kPacket, 64},
        SplitCase{"a_reply_one_unit_over", 1, 9, 68, 64, x11_wire::Split::kTooLong, 0}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.what); });

// The result is the largest number not above the second argument whose low 16 bits are the first.
// For 0xFFFF against 0x10001, borrowing the high bits gives 0x1FFFF, which is too large, so one
// step of 0x10000 back gives 0xFFFF.
TEST(X11WireSequence, IsWidenedPastSixteenBits) {
    EXPECT_EQ(x11_wire::widen(5, 5), 5u);
    EXPECT_EQ(x11_wire::widen(3, 5), 3u);
    EXPECT_EQ(x11_wire::widen(0xFFFF, 0x10001), 0xFFFFu);  // across the wrap
    EXPECT_EQ(x11_wire::widen(0x0001, 0x10001), 0x10001u);
    EXPECT_EQ(x11_wire::widen(0x1234, 0x5000001234), 0x5000001234u);
    EXPECT_EQ(x11_wire::widen(0x1233, 0x5000001234), 0x5000001233u);
    EXPECT_TRUE(x11_wire::hasSequence(28));
    // Event 11 is KeymapNotify, the one core event whose bytes 2 and 3 carry key state instead of
    // a sequence number. Widening them would yield a false sequence.
    EXPECT_FALSE(x11_wire::hasSequence(11));
    EXPECT_FALSE(x11_wire::hasSequence(11 | 0x80));
}

struct NameCase {
    const char* name;
    bool valid;
    const char* protocol;  // null: none
    const char* host;
    int number;
    int screen;
    bool local;
    bool tcp;
};

class X11DisplayNames : public testing::TestWithParam<NameCase> {};

TEST_P(X11DisplayNames, AreReadAsLibxcbReadsThem) {
    const NameCase& c = GetParam();
    x11_display::Name name;
    ASSERT_EQ(x11_display::parse(c.name, &name), c.valid) << c.name;
    // The refused rows leave the later members zeroed, so their host is a null pointer that must
    // not reach the string comparison below.
    if (!c.valid) return;
    if (c.protocol == nullptr) {
        EXPECT_EQ(name.protocol.text, nullptr) << c.name;
    } else {
        EXPECT_TRUE(name.protocol.is(c.protocol)) << c.name;
    }
    EXPECT_EQ(std::string(name.host.text, name.host.length), c.host) << c.name;
    EXPECT_EQ(name.number, c.number) << c.name;
    EXPECT_EQ(name.screen, c.screen) << c.name;
    // Local and TCP are checked apart because they are not opposites: a decnet name is neither.
    EXPECT_EQ(x11_display::local(name), c.local) << c.name;
    EXPECT_EQ(x11_display::overTcp(name), c.tcp) << c.name;
}

// The number follows the last colon, so "[::1]:2" keeps its brackets and inner colons in the host.
// 2147483647 is the largest int, and one more is refused for display and screen alike. Tests are
// named by index since display names hold characters that a test name may not.
INSTANTIATE_TEST_SUITE_P(
    Names, X11DisplayNames,
    testing::Values(NameCase{":0", true, nullptr, "", 0, 0, true, false},
                    NameCase{":12.3", true, nullptr, "", 12, 3, true, false},
                    NameCase{"unix:4", true, nullptr, "unix", 4, 0, true, false},
                    NameCase{"unix/:5", true, "unix", "", 5, 0, true, false},
                    NameCase{"localhost:10.0", true, nullptr, "localhost", 10, 0, false, true},
                    NameCase{"tcp/example.org:1", true, "tcp", "example.org", 1, 0, false, true},
                    NameCase{"inet6/[::1]:2", true, "inet6", "[::1]", 2, 0, false, true},
                    NameCase{"[::1]:0", true, nullptr, "[::1]", 0, 0, false, true},
                    NameCase{"tcp/:3", true, "tcp", "", 3, 0, false, true},
                    NameCase{"decnet/host:0", true, "decnet", "host", 0, 0, false, false},
                    NameCase{":2147483647", true, nullptr, "", 2147483647, 0, true, false},
                    NameCase{":2147483648", false}, NameCase{":0.2147483648", false}, NameCase{"", false},
                    NameCase{":", false}, NameCase{":x", false}, NameCase{":0.", false}, NameCase{":0.1x", false},
                    NameCase{":0x", false}, NameCase{"host", false}, NameCase{"/tmp/.X11-unix/X0", false}),
    [](const testing::TestParamInfo<NameCase>& info) { return "name_" + std::to_string(info.index); });

}  // namespace
