// The X protocol's setup request as the library writes it
// (formats/x11_setup.h), against the one libxcb itself writes for the same
// authorisation, read from the other end of a socket pair libxcb sets up
// over: the server must get from the library what it would have got from
// libxcb, since the reply it sends is handed on to libxcb as the answer to
// libxcb's own request.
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

}  // namespace
