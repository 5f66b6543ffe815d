// The X protocol's connection setup, as far as a client needs it to learn
// whether a server accepts it and to hand its reply on: the request a client
// opens with (protocol 11.0, in the client's own byte order, with one
// authorisation), byte for byte the one libxcb writes; the status the reply
// starts with; and the reply's whole length.  Depends on nothing of the
// project.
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

}  // namespace x11_setup

#endif
