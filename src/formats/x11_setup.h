// The X protocol's connection setup, as far as a client needs it to learn
// whether a server accepts it, to hand its reply on and to find a screen's
// root window: the request a client opens with (protocol 11.0, in the
// client's own byte order, with one authorisation), byte for byte the one
// libxcb writes; the status the reply starts with; the reply's whole length;
// and the reply checked whole before anything is read from it, trusting
// none of its counts.  Depends on nothing of the project.
#ifndef XDGDIRECTORY_X11_SETUP_H
#define XDGDIRECTORY_X11_SETUP_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace x11_setup {

// The reply's first byte where the server accepts the client; any other
// (0, failed; 2, authenticate) refuses it.
constexpr uint8_t kSuccess = 1;

constexpr size_t padded(size_t length) { return (length + 3) & ~size_t{3}; }

// The request's length for an authorisation of these lengths.
constexpr size_t requestLength(size_t nameLength, size_t dataLength) {
    return 12 + padded(nameLength) + padded(dataLength);
}

// Writes the request into `out`, which holds requestLength() bytes; false
// (nothing written) where a length does not fit the protocol's 16 bits.
inline bool request(const char* name, size_t nameLength, const char* data, size_t dataLength, unsigned char* out) {
    if (nameLength > 0xFFFF || dataLength > 0xFFFF) return false;
    const size_t length = requestLength(nameLength, dataLength);
    memset(out, 0, length);
    const uint16_t fields[] = {11, 0, static_cast<uint16_t>(nameLength), static_cast<uint16_t>(dataLength)};
    const uint16_t probe = 1;
    unsigned char first;
    memcpy(&first, &probe, 1);
    out[0] = first == 1 ? 'l' : 'B';  // the client's own byte order, in which the fields follow
    memcpy(out + 2, fields, sizeof fields);
    if (nameLength > 0) memcpy(out + 12, name, nameLength);
    if (dataLength > 0) memcpy(out + 12 + padded(nameLength), data, dataLength);
    return true;
}

// The reply's fixed header: its status, and the length of what follows.
constexpr size_t kReplyHeaderLength = 8;

// The whole reply's length, from its header: the 16-bit count of 4-byte
// units after the header, at byte 6, in the client's byte order (the one
// the request named).
inline size_t replyLength(const unsigned char* header) {
    uint16_t units;
    memcpy(&units, header + 6, sizeof units);
    return kReplyHeaderLength + size_t{units} * 4;
}

// The accepted reply's layout, in the X protocol's words: a 40-byte head
// (its length at 6, the vendor's length at 24, the counts of screens and of
// pixmap formats at 28 and 29), the vendor padded to 4 bytes, 8 bytes a
// pixmap format, then each screen: 40 bytes (its root window first, its
// count of depths last), each depth 8 bytes (its count of visuals at 2) and
// 24 bytes a visual.
constexpr size_t kReplyHead = 40;
constexpr size_t kVendorLength = 24;
constexpr size_t kScreenCount = 28;
constexpr size_t kFormatCount = 29;
constexpr size_t kFormatSize = 8;
constexpr size_t kScreenSize = 40;
constexpr size_t kScreenDepthCount = 39;
constexpr size_t kDepthSize = 8;
constexpr size_t kDepthVisualCount = 2;
constexpr size_t kVisualSize = 24;

// Whether the `length` bytes at `reply` are an accepted setup reply that
// holds together: as long as its own header says, with its vendor, its
// pixmap formats and every screen, each with its depths and their visuals,
// within it.  Where it is and has screen `screen`, *root is that screen's
// root window.  Read in the client's byte order, which the request named.
inline bool rootOf(const unsigned char* reply, size_t length, int screen, uint32_t* root) {
    if (length < kReplyHead || reply[0] != kSuccess || replyLength(reply) != length) return false;
    auto card16 = [&](size_t at) {
        uint16_t value;
        memcpy(&value, reply + at, sizeof value);
        return size_t{value};
    };
    // Each step checks what it reads against what is left, so no sum can wrap.
    size_t at = kReplyHead;
    const size_t vendor = padded(card16(kVendorLength));
    const size_t formats = size_t{reply[kFormatCount]} * kFormatSize;
    if (vendor > length - at || formats > length - at - vendor) return false;
    at += vendor + formats;
    const size_t screens = reply[kScreenCount];
    bool found = false;
    for (size_t s = 0; s < screens; ++s) {
        if (kScreenSize > length - at) return false;
        if (static_cast<size_t>(screen) == s && screen >= 0) {
            memcpy(root, reply + at, sizeof *root);
            found = true;
        }
        const size_t depths = reply[at + kScreenDepthCount];
        at += kScreenSize;
        for (size_t d = 0; d < depths; ++d) {
            if (kDepthSize > length - at) return false;
            const size_t visuals = card16(at + kDepthVisualCount) * kVisualSize;
            at += kDepthSize;
            if (visuals > length - at) return false;
            at += visuals;
        }
    }
    return found;
}

}  // namespace x11_setup

#endif
