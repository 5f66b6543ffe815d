// Compiles only if the library's own declarations of libxcb (src/platform/xcb_abi.h)
// agree with the headers libxcb installs: each function's parameters and
// result, the cookies' layout, and the wire offsets the
// library reads replies and events by.
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstddef>
#include <tuple>
#include <type_traits>

// Declared again by the library: the two typedefs of xcb_connection_t must agree.
#include "formats/xauthority.h"
#include "platform/xcb_abi.h"
#include "formats/x11_setup.h"

namespace {

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
    using Result = R;
    using Parameters = std::tuple<A...>;
};

// The same parameters, and a result of the same type or of the same layout
// (libxcb's cookies are unnamed structs of their own).
template <class Declared, class Actual>
constexpr bool agrees() {
    using D = Signature<Declared>;
    using A = Signature<Actual>;
    if constexpr (std::is_same_v<typename D::Result, typename A::Result>) {
        return std::is_same_v<typename D::Parameters, typename A::Parameters>;
    } else {
        return sizeof(typename D::Result) == sizeof(typename A::Result) &&
               std::is_same_v<typename D::Parameters, typename A::Parameters>;
    }
}

static_assert(agrees<xcb_abi::Connect, decltype(&xcb_connect)>());
// (The authorisation's type is the library's own of the same layout, as for xcb_connect_to_fd.)
static_assert(std::is_same_v<xcb_abi::ConnectToDisplayWithAuthInfo,
                             xcb_connection_t* (*)(const char*, xcb_abi::AuthInfo*, int*)>);
static_assert(std::is_same_v<decltype(&xcb_connect_to_display_with_auth_info),
                             xcb_connection_t* (*)(const char*, xcb_auth_info_t*, int*)>);
static_assert(std::is_same_v<Signature<xcb_abi::ConnectToFd>::Result, Signature<decltype(&xcb_connect_to_fd)>::Result>);
static_assert(std::is_same_v<std::tuple_element_t<0, Signature<decltype(&xcb_connect_to_fd)>::Parameters>, int>);
static_assert(sizeof(xcb_abi::AuthInfo) == sizeof(xcb_auth_info_t));
static_assert(offsetof(xcb_auth_info_t, namelen) == offsetof(xcb_abi::AuthInfo, nameLength));
static_assert(offsetof(xcb_auth_info_t, name) == offsetof(xcb_abi::AuthInfo, name));
static_assert(offsetof(xcb_auth_info_t, datalen) == offsetof(xcb_abi::AuthInfo, dataLength));
static_assert(offsetof(xcb_auth_info_t, data) == offsetof(xcb_abi::AuthInfo, data));
static_assert(agrees<xcb_abi::ParseDisplay, decltype(&xcb_parse_display)>());
static_assert(agrees<xcb_abi::Disconnect, decltype(&xcb_disconnect)>());
static_assert(agrees<xcb_abi::ConnectionHasError, decltype(&xcb_connection_has_error)>());
static_assert(agrees<xcb_abi::GetFileDescriptor, decltype(&xcb_get_file_descriptor)>());
static_assert(agrees<xcb_abi::Flush, decltype(&xcb_flush)>());
static_assert(agrees<xcb_abi::InternAtom, decltype(&xcb_intern_atom)>());
static_assert(agrees<xcb_abi::GetSelectionOwner, decltype(&xcb_get_selection_owner)>());
static_assert(agrees<xcb_abi::ChangeWindowAttributes, decltype(&xcb_change_window_attributes)>());
static_assert(agrees<xcb_abi::GetProperty, decltype(&xcb_get_property)>());
// These differ in pointer types alone: the library passes libxcb's own structures through untouched.
static_assert(std::is_same_v<Signature<decltype(&xcb_get_setup)>::Parameters, std::tuple<xcb_connection_t*>>);
static_assert(std::is_same_v<Signature<decltype(&xcb_poll_for_event)>::Parameters, std::tuple<xcb_connection_t*>>);
static_assert(std::is_same_v<Signature<decltype(&xcb_poll_for_reply)>::Result, int>);

static_assert(sizeof(xcb_abi::Cookie) == sizeof(xcb_intern_atom_cookie_t));
static_assert(offsetof(xcb_intern_atom_cookie_t, sequence) == offsetof(xcb_abi::Cookie, sequence));
static_assert(offsetof(xcb_screen_t, root) == 0);

// The setup reply's layout that formats/x11_setup.h checks it by.
static_assert(sizeof(xcb_setup_t) == x11_setup::kReplyHead);
static_assert(offsetof(xcb_setup_t, length) == 6);
static_assert(offsetof(xcb_setup_t, vendor_len) == x11_setup::kVendorLength);
static_assert(offsetof(xcb_setup_t, roots_len) == x11_setup::kScreenCount);
static_assert(offsetof(xcb_setup_t, pixmap_formats_len) == x11_setup::kFormatCount);
static_assert(sizeof(xcb_format_t) == x11_setup::kFormatSize);
static_assert(sizeof(xcb_screen_t) == x11_setup::kScreenSize);
static_assert(offsetof(xcb_screen_t, allowed_depths_len) == x11_setup::kScreenDepthCount);
static_assert(sizeof(xcb_depth_t) == x11_setup::kDepthSize);
static_assert(offsetof(xcb_depth_t, visuals_len) == x11_setup::kDepthVisualCount);
static_assert(sizeof(xcb_visualtype_t) == x11_setup::kVisualSize);

static_assert(offsetof(xcb_generic_reply_t, length) == xcb_abi::kReplyLength);
static_assert(offsetof(xcb_intern_atom_reply_t, atom) == xcb_abi::kReplyAtom);
static_assert(offsetof(xcb_get_selection_owner_reply_t, owner) == xcb_abi::kReplyOwner);
static_assert(offsetof(xcb_get_property_reply_t, format) == xcb_abi::kPropertyFormat);
static_assert(offsetof(xcb_get_property_reply_t, type) == xcb_abi::kPropertyType);
static_assert(offsetof(xcb_get_property_reply_t, bytes_after) == xcb_abi::kPropertyBytesAfter);
static_assert(offsetof(xcb_get_property_reply_t, value_len) == xcb_abi::kPropertyValueLength);
static_assert(sizeof(xcb_get_property_reply_t) == xcb_abi::kPropertyValue);

static_assert(XCB_DESTROY_NOTIFY == xcb_abi::kDestroyNotify);
static_assert(XCB_PROPERTY_NOTIFY == xcb_abi::kPropertyNotify);
static_assert(XCB_CLIENT_MESSAGE == xcb_abi::kClientMessage);
static_assert(offsetof(xcb_destroy_notify_event_t, window) == xcb_abi::kDestroyedWindow);
static_assert(offsetof(xcb_property_notify_event_t, window) == xcb_abi::kPropertyWindow);
static_assert(offsetof(xcb_property_notify_event_t, atom) == xcb_abi::kPropertyAtom);
static_assert(offsetof(xcb_client_message_event_t, format) == xcb_abi::kMessageFormat);
static_assert(offsetof(xcb_client_message_event_t, window) == xcb_abi::kMessageWindow);
static_assert(offsetof(xcb_client_message_event_t, type) == xcb_abi::kMessageType);
static_assert(offsetof(xcb_client_message_event_t, data) == xcb_abi::kMessageData);

static_assert(XCB_CW_EVENT_MASK == xcb_abi::kCwEventMask);
static_assert(XCB_EVENT_MASK_STRUCTURE_NOTIFY == xcb_abi::kStructureNotifyMask);
static_assert(XCB_EVENT_MASK_PROPERTY_CHANGE == xcb_abi::kPropertyChangeMask);
static_assert(XCB_GET_PROPERTY_TYPE_ANY == xcb_abi::kAnyPropertyType);

}  // namespace

// The Xauthority file's families, as libXau's headers name them, where they
// are installed (the library reads the file itself: formats/xauthority.h).
#if __has_include(<X11/Xauth.h>)
#include <X11/X.h>
#include <X11/Xauth.h>
static_assert(FamilyLocal == xauthority::kFamilyLocal && FamilyInternet == xauthority::kFamilyInternet &&
              FamilyInternet6 == xauthority::kFamilyInternet6 && FamilyWild == xauthority::kFamilyWild);
#endif
