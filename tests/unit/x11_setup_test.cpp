// The X protocol's setup request as the library writes it
// (formats/x11_setup.h), against the one libxcb itself writes for the same
// authorisation, read from the other end of a socket pair libxcb sets up
// over: the server must get from the library what it would have got from
// libxcb, which it has been taking from clients for decades.  And the
// server's reply, checked whole before a
// screen's root is read from it: a hostile server's counts that run past
// its end are refused, and a good reply gives the root libxcb's own
// iterator finds.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "formats/x11_setup.h"

namespace {

struct Authorisation {
    const char* what;
    std::string name;
    std::string data;
};

// What libxcb writes over a fresh connection with `auth`, whole: its
// connection gives up once the other end is shut down, and then closes.
std::vector<unsigned char> writtenByLibxcb(const Authorisation& auth) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::string name = auth.name;
    std::string data = auth.data;
    xcb_auth_info_t info = {static_cast<int>(name.size()), name.data(), static_cast<int>(data.size()), data.data()};
    std::thread client([&] {
        xcb_connection_t* const connection = xcb_connect_to_fd(pair[0], name.empty() ? nullptr : &info);
        xcb_disconnect(connection);
    });
    std::vector<unsigned char> written;
    const size_t expected = x11_setup::requestLength(name.size(), data.size());
    unsigned char chunk[256];
    while (written.size() < expected) {
        const ssize_t got = recv(pair[1], chunk, sizeof chunk, 0);
        if (got <= 0) break;
        written.insert(written.end(), chunk, chunk + got);
    }
    shutdown(pair[1], SHUT_WR);  // no reply: libxcb's setup fails, and it closes its end
    client.join();
    for (ssize_t got; (got = recv(pair[1], chunk, sizeof chunk, 0)) > 0;) written.insert(written.end(), chunk, chunk + got);
    close(pair[1]);
    return written;
}

class X11Setup : public testing::TestWithParam<Authorisation> {};

TEST_P(X11Setup, RequestIsTheOneLibxcbWrites) {
    const Authorisation& auth = GetParam();
    std::vector<unsigned char> request(x11_setup::requestLength(auth.name.size(), auth.data.size()), 0xAA);
    ASSERT_TRUE(x11_setup::request(auth.name.empty() ? nullptr : auth.name.data(), auth.name.size(),
                                   auth.data.empty() ? nullptr : auth.data.data(), auth.data.size(), request.data()));
    EXPECT_EQ(request, writtenByLibxcb(auth));
}

INSTANTIATE_TEST_SUITE_P(
    Authorisations, X11Setup,
    testing::Values(Authorisation{"none", "", ""},
                    Authorisation{"a_cookie", "MIT-MAGIC-COOKIE-1", std::string("\x01\x00\xfe\x7f" "abcdefghijkl", 16)},
                    Authorisation{"lengths_that_need_padding", "ABCDE", "xyz"}),
    [](const testing::TestParamInfo<Authorisation>& info) { return std::string(info.param.what); });

TEST(X11SetupLimits, LengthsPastSixteenBitsAreRefusedUnwritten) {
    const std::string longest(0xFFFF, 'n');
    std::vector<unsigned char> out(x11_setup::requestLength(0x10000, 0), 0xAA);
    EXPECT_FALSE(x11_setup::request(longest.data(), 0x10000, nullptr, 0, out.data()));
    EXPECT_EQ(out, std::vector<unsigned char>(out.size(), 0xAA));
    std::vector<unsigned char> fits(x11_setup::requestLength(0xFFFF, 0));
    EXPECT_TRUE(x11_setup::request(longest.data(), 0xFFFF, nullptr, 0, fits.data()));
}

TEST(X11SetupLimits, ReplyLengthCountsFourByteUnitsAfterTheHeader) {
    unsigned char header[x11_setup::kReplyHeaderLength] = {x11_setup::kSuccess, 0, 11, 0, 0, 0};
    const uint16_t units = 0xFFFF;
    memcpy(header + 6, &units, sizeof units);
    EXPECT_EQ(x11_setup::replyLength(header), 8u + 0xFFFFu * 4);
}

// A setup reply as a server writes it, in this machine's byte order: the
// head, a vendor, pixmap formats, and screens of depths of visuals.
struct Reply {
    std::vector<unsigned char> bytes;

    Reply(size_t vendorLength, size_t formats) : bytes(x11_setup::kReplyHead, 0) {
        bytes[0] = x11_setup::kSuccess;
        put16(x11_setup::kVendorLength, vendorLength);
        bytes[x11_setup::kFormatCount] = static_cast<unsigned char>(formats);
        bytes.resize(bytes.size() + x11_setup::padded(vendorLength) + formats * x11_setup::kFormatSize, 'v');
    }
    void put16(size_t at, size_t value) {
        const auto v = static_cast<uint16_t>(value);
        memcpy(bytes.data() + at, &v, sizeof v);
    }
    // A screen whose root is `root`, with a depth of `visuals` visuals for each of `depths`.
    void screen(uint32_t root, const std::vector<size_t>& depths) {
        const size_t at = bytes.size();
        bytes.resize(at + x11_setup::kScreenSize, 0);
        memcpy(bytes.data() + at, &root, sizeof root);
        bytes[at + x11_setup::kScreenDepthCount] = static_cast<unsigned char>(depths.size());
        ++bytes[x11_setup::kScreenCount];
        for (const size_t visuals : depths) {
            const size_t depth = bytes.size();
            bytes.resize(depth + x11_setup::kDepthSize + visuals * x11_setup::kVisualSize, 0);
            put16(depth + x11_setup::kDepthVisualCount, visuals);
        }
    }
    // The header's length of what follows it, as a server sets it.
    Reply& finished() {
        put16(6, (bytes.size() - x11_setup::kReplyHeaderLength) / 4);
        return *this;
    }
};

Reply twoScreens() {
    Reply reply(13, 3);
    reply.screen(0x101, {2, 0, 5});
    reply.screen(0x202, {1});
    return reply.finished();
}

TEST(X11SetupReply, EachScreensRootIsTheOneLibxcbsIteratorFinds) {
    Reply reply = twoScreens();
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(reinterpret_cast<const xcb_setup_t*>(reply.bytes.data()));
    for (int screen = 0; screen < 2; ++screen, xcb_screen_next(&screens)) {
        uint32_t root = 0;
        ASSERT_TRUE(x11_setup::rootOf(reply.bytes.data(), reply.bytes.size(), screen, &root)) << screen;
        EXPECT_EQ(root, screens.data->root);
    }
}

// Each lie a hostile server can tell, on an otherwise good reply with two screens.
struct Lie {
    const char* what;
    void (*tell)(Reply& reply);
    int screen;
};

class X11SetupLies : public testing::TestWithParam<Lie> {};

TEST_P(X11SetupLies, AreRefused) {
    Reply reply = twoScreens();
    GetParam().tell(reply);
    uint32_t root = 0xDEAD;
    EXPECT_FALSE(x11_setup::rootOf(reply.bytes.data(), reply.bytes.size(), GetParam().screen, &root));
}

INSTANTIATE_TEST_SUITE_P(
    Lies, X11SetupLies,
    testing::Values(
        Lie{"vendor_past_the_end", [](Reply& r) { r.put16(x11_setup::kVendorLength, 0xFFFF); }, 0},
        Lie{"formats_past_the_end", [](Reply& r) { r.bytes[x11_setup::kFormatCount] = 0xFF; }, 0},
        Lie{"screens_past_the_end", [](Reply& r) { r.bytes[x11_setup::kScreenCount] = 0xFF; }, 3},
        // Screen 0 claims 255 depths of 65,535 visuals each, and the screen asked for lies beyond.
        Lie{"depths_and_visuals_past_the_end",
            [](Reply& r) {
                const size_t first = x11_setup::kReplyHead + x11_setup::padded(13) + 3 * x11_setup::kFormatSize;
                r.bytes[first + x11_setup::kScreenDepthCount] = 0xFF;
                r.put16(first + x11_setup::kScreenSize + x11_setup::kDepthVisualCount, 0xFFFF);
            },
            3},
        Lie{"visuals_past_the_end", [](Reply& r) { r.put16(r.bytes.size() - 24 - 8 + 2, 2); }, 1},
        Lie{"a_length_longer_than_the_reply", [](Reply& r) { r.put16(6, (r.bytes.size() - 8) / 4 + 1); }, 0},
        Lie{"a_length_shorter_than_the_reply", [](Reply& r) { r.put16(6, (r.bytes.size() - 8) / 4 - 1); }, 0},
        Lie{"a_refusal", [](Reply& r) { r.bytes[0] = 0; }, 0},
        Lie{"a_screen_it_does_not_have", [](Reply&) {}, 2},
        Lie{"a_negative_screen", [](Reply&) {}, -1},
        Lie{"a_head_cut_short", [](Reply& r) { r.bytes.resize(20); r.put16(6, 3); }, 0}),
    [](const testing::TestParamInfo<Lie>& info) { return std::string(info.param.what); });

}  // namespace
