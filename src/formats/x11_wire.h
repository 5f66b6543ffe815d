// The few requests of the X protocol that an XSETTINGS client sends, and the
// framing of what the server sends back, in the client's own byte order (the
// one its setup request named: x11_setup.h), so that the fields are read and
// written as the machine's own integers.  Depends on nothing of the project.
//
// What the server sends is a stream of packets of 32 bytes each, but for a
// reply (its first byte 1) and a GenericEvent (35), whose 32 bytes are
// followed by as many 4-byte units as the count at byte 4 says.  Every
// packet but KeymapNotify (11) carries at byte 2 the low 16 bits of the
// sequence number of the last request the server had read; widen() makes
// that whole again from the number of requests sent.  nextPacket() splits
// the stream without trusting any count: a packet longer than the caller
// allows is reported, never waited for.
#ifndef XDGDIRECTORY_X11_WIRE_H
#define XDGDIRECTORY_X11_WIRE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>

namespace x11_wire {

constexpr size_t kPacketSize = 32;

// The first byte of a packet: an error, a reply, else an event's code (the
// send-event bit, 0x80, set where a client sent it).
constexpr uint8_t kError = 0;
constexpr uint8_t kReply = 1;
constexpr uint8_t kKeymapNotify = 11;
constexpr uint8_t kDestroyNotify = 17;
constexpr uint8_t kPropertyNotify = 28;
constexpr uint8_t kClientMessage = 33;
constexpr uint8_t kGenericEvent = 35;

// Where the fields are.  Every packet: its sequence number at 2.  A reply:
// the count of 4-byte units after its 32 bytes at 4; an atom (InternAtom)
// or a window (GetSelectionOwner) at 8.  GetProperty's reply: the format at
// 1, the type at 8, the bytes left at 12, the value's length in units of
// the format at 16, the value at 32.
constexpr size_t kSequence = 2;
constexpr size_t kReplyLength = 4;
constexpr size_t kReplyAtom = 8;
constexpr size_t kReplyOwner = 8;
constexpr size_t kPropertyFormat = 1;
constexpr size_t kPropertyType = 8;
constexpr size_t kPropertyBytesAfter = 12;
constexpr size_t kPropertyValueLength = 16;
constexpr size_t kPropertyValue = 32;
// Events: DestroyNotify's window at 8; PropertyNotify's window at 4 and its
// atom at 8; ClientMessage's format at 1, window at 4, type at 8 and data
// (five 32-bit values where the format is 32) at 12.
constexpr size_t kDestroyedWindow = 8;
constexpr size_t kPropertyWindow = 4;
constexpr size_t kPropertyAtom = 8;
constexpr size_t kMessageFormat = 1;
constexpr size_t kMessageWindow = 4;
constexpr size_t kMessageType = 8;
constexpr size_t kMessageData = 12;

constexpr uint32_t kCwEventMask = 2048;
constexpr uint32_t kStructureNotifyMask = 131072;
constexpr uint32_t kPropertyChangeMask = 4194304;
constexpr uint32_t kAnyPropertyType = 0;

inline uint16_t card16At(const unsigned char* data, size_t offset) {
    uint16_t value;
    memcpy(&value, data + offset, sizeof value);
    return value;
}

inline uint32_t card32At(const unsigned char* data, size_t offset) {
    uint32_t value;
    memcpy(&value, data + offset, sizeof value);
    return value;
}

inline void putCard16(unsigned char* out, size_t offset, uint16_t value) { memcpy(out + offset, &value, sizeof value); }
inline void putCard32(unsigned char* out, size_t offset, uint32_t value) { memcpy(out + offset, &value, sizeof value); }

// The longest atom name internAtom() writes, and the longest request.
constexpr size_t kMaxAtomName = 255;
constexpr size_t kMaxRequest = 8 + ((kMaxAtomName + 3) & ~size_t{3});

// A request of `size` bytes (a multiple of 4) with `opcode`, zeroed, its
// length in 4-byte units written, and then the 32-bit `values` from byte 4
// on: its size.
inline size_t request(uint8_t opcode, size_t size, std::initializer_list<uint32_t> values, unsigned char* out) {
    memset(out, 0, size);
    out[0] = opcode;
    putCard16(out, 2, static_cast<uint16_t>(size / 4));
    size_t at = 4;
    for (const uint32_t value : values) {
        putCard32(out, at, value);
        at += 4;
    }
    return size;
}

// InternAtom (16), the atom created where it does not exist: 0 (nothing
// written) where the name is longer than kMaxAtomName; else its length.
inline size_t internAtom(const char* name, size_t length, unsigned char* out) {
    if (length > kMaxAtomName) return 0;
    const size_t size = request(16, 8 + ((length + 3) & ~size_t{3}), {}, out);
    putCard16(out, 4, static_cast<uint16_t>(length));
    memcpy(out + 8, name, length);
    return size;
}

// GetSelectionOwner (23).
inline size_t getSelectionOwner(uint32_t selection, unsigned char* out) { return request(23, 8, {selection}, out); }

// ChangeWindowAttributes (2) of the event mask alone.
inline size_t selectEvents(uint32_t window, uint32_t mask, unsigned char* out) {
    return request(2, 16, {window, kCwEventMask, mask}, out);
}

// GetProperty (20), not deleting it: `longLength` 4-byte units at most from
// `longOffset`, of any type where `type` is kAnyPropertyType.
inline size_t getProperty(uint32_t window, uint32_t property, uint32_t type, uint32_t longOffset,
                          uint32_t longLength, unsigned char* out) {
    return request(20, 24, {window, property, type, longOffset, longLength}, out);
}

// The whole sequence number of a packet that carries `wire`, its low 16
// bits, where `sent` requests have been sent: the latest one at most `sent`
// with those bits (the server answers in order, and never for a request it
// has not had; fewer than 65,536 are ever outstanding).
constexpr uint64_t widen(uint16_t wire, uint64_t sent) {
    return sent - static_cast<uint16_t>(static_cast<uint16_t>(sent) - wire);
}

// What nextPacket() found at the start of the bytes it was given.
enum class Split {
    kPacket,    // a whole packet of *length bytes
    kNeedMore,  // not yet a whole packet
    kTooLong,   // a packet longer than the caller takes: the stream cannot be trusted
};

// The packet the `size` bytes at `data` start with, `maxLength` bytes long
// at most.
inline Split nextPacket(const unsigned char* data, size_t size, uint64_t maxLength, uint64_t* length) {
    if (size < kPacketSize) return Split::kNeedMore;
    uint64_t whole = kPacketSize;
    if (data[0] == kReply || (data[0] & 0x7F) == kGenericEvent) whole += uint64_t{card32At(data, kReplyLength)} * 4;
    if (whole > maxLength) return Split::kTooLong;
    *length = whole;
    return whole <= size ? Split::kPacket : Split::kNeedMore;
}

// Whether the packet carries a sequence number (every one but KeymapNotify).
constexpr bool hasSequence(uint8_t first) { return (first & 0x7F) != kKeymapNotify; }

}  // namespace x11_wire

#endif
