// The part of libxcb's C interface that the library calls, declared here so
// that the library builds where libxcb's development files are not installed.
// libxcb's interface is stable (libxcb.so.1 since 2006).  The library never
// links against these functions: each is found with dlsym, and the types here
// are those of the pointers it is called through.
//
// Replies and events are read by their offsets in the X protocol's wire
// format, which libxcb hands over as it came: the constants below.
// tests/unit/xcb_abi_agreement.cpp checks the declarations and the offsets
// against libxcb's own headers at compile time, wherever those are installed.
#ifndef XDGDIRECTORY_XCB_ABI_H
#define XDGDIRECTORY_XCB_ABI_H

#include <stddef.h>
#include <stdint.h>

extern "C" {
typedef struct xcb_connection_t xcb_connection_t;
}

namespace xcb_abi {

// A request's sequence number, as every xcb_*_cookie_t holds it.
struct Cookie {
    unsigned int sequence;
};

using Connect = xcb_connection_t* (*)(const char* displayName, int* screen);
// xcb_auth_info_t: the authorisation a setup request carries.
struct AuthInfo {
    int nameLength;
    char* name;
    int dataLength;
    char* data;
};
// libxcb's own connect, with the authorisation given (none: an empty one)
// instead of what libxcb would read from the Xauthority file itself.
using ConnectToDisplayWithAuthInfo = xcb_connection_t* (*)(const char* displayName, AuthInfo* auth, int* screen);
// Sets up a connection over `fd`, which is libxcb's from then on (closed
// where the setup fails).
using ConnectToFd = xcb_connection_t* (*)(int fd, AuthInfo* auth);
// 0 where `name` is no display name; else the host (malloc's memory), the
// display's number and the screen's.
using ParseDisplay = int (*)(const char* name, char** host, int* display, int* screen);
using Disconnect = void (*)(xcb_connection_t* c);
using ConnectionHasError = int (*)(xcb_connection_t* c);
using GetFileDescriptor = int (*)(xcb_connection_t* c);
using Flush = int (*)(xcb_connection_t* c);
// The server's setup reply, as it came (formats/x11_setup.h reads it).
using GetSetup = const void* (*)(xcb_connection_t* c);
// Events and errors, 32 bytes each (an error's first byte is 0).
using PollForEvent = void* (*)(xcb_connection_t* c);
// 1 where the request's reply (or error) has come, or the connection failed.
using PollForReply = int (*)(xcb_connection_t* c, unsigned int request, void** reply, void** error);
using InternAtom = Cookie (*)(xcb_connection_t* c, uint8_t onlyIfExists, uint16_t nameLength, const char* name);
using GetSelectionOwner = Cookie (*)(xcb_connection_t* c, uint32_t selection);
using ChangeWindowAttributes = Cookie (*)(xcb_connection_t* c, uint32_t window, uint32_t valueMask,
                                          const void* valueList);
using GetProperty = Cookie (*)(xcb_connection_t* c, uint8_t deleteIt, uint32_t window, uint32_t property,
                               uint32_t type, uint32_t longOffset, uint32_t longLength);

// Replies: the count of 4-byte units after the 32 bytes of every reply, at
// byte 4; an atom (InternAtom) or a window (GetSelectionOwner) at byte 8.
constexpr size_t kReplyLength = 4;
constexpr size_t kReplyAtom = 8;
constexpr size_t kReplyOwner = 8;
// GetProperty's reply: the format, the type, the bytes left, the length in
// units of the format, and the value after the 32-byte header.
constexpr size_t kPropertyFormat = 1;
constexpr size_t kPropertyType = 8;
constexpr size_t kPropertyBytesAfter = 12;
constexpr size_t kPropertyValueLength = 16;
constexpr size_t kPropertyValue = 32;

// Events, by their code (the send-event bit, 0x80, masked off).
constexpr uint8_t kDestroyNotify = 17;
constexpr uint8_t kPropertyNotify = 28;
constexpr uint8_t kClientMessage = 33;
constexpr size_t kDestroyedWindow = 8;   // DestroyNotify: the window destroyed
constexpr size_t kPropertyWindow = 4;    // PropertyNotify: the window and its property
constexpr size_t kPropertyAtom = 8;
constexpr size_t kMessageFormat = 1;     // ClientMessage: 8, 16 or 32
constexpr size_t kMessageWindow = 4;
constexpr size_t kMessageType = 8;
constexpr size_t kMessageData = 12;      // five 32-bit values where the format is 32

constexpr uint32_t kCwEventMask = 2048;             // XCB_CW_EVENT_MASK
constexpr uint32_t kStructureNotifyMask = 131072;   // XCB_EVENT_MASK_STRUCTURE_NOTIFY
constexpr uint32_t kPropertyChangeMask = 4194304;   // XCB_EVENT_MASK_PROPERTY_CHANGE
constexpr uint32_t kAnyPropertyType = 0;            // XCB_GET_PROPERTY_TYPE_ANY

}  // namespace xcb_abi

#endif
