// Direct X11 look-ups and requests, as another client of the display.
//
// gtest first: Xlib defines macros (None, Bool, Status) that collide with its names.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on

#include "e2e/harness.h"
#include "e2e/harness_internal.h"

namespace kv::e2e {

namespace {

// Looks at and acts on windows over a connection of its own, apart from the one GTK uses. The
// connection is opened on first use, shared by all look-ups here and closed by disconnect_x11,
// after which the next use opens it anew. Property reads go through one raw reader that the string
// and number forms convert; requests are only sent, and their effect must be awaited by the
// caller.
Display* g_xdisplay = nullptr;

Display* xdisplay() {
  detail::connect_x11();
  return g_xdisplay;
}

Atom atom(const char* name) {
  // False creates a missing atom, so a name nobody has used yet still gives a valid one.
  return XInternAtom(xdisplay(), name, False);
}

}  // namespace

namespace detail {

bool connect_x11() {
  if (!g_xdisplay) g_xdisplay = XOpenDisplay(nullptr);
  return g_xdisplay != nullptr;
}

void disconnect_x11() {
  if (g_xdisplay) XCloseDisplay(g_xdisplay);
  g_xdisplay = nullptr;
}

}  // namespace detail

namespace x11 {

Geometry client_geometry(std::uint64_t window) {
  Geometry g;
  Window root, child;
  int x, y;
  unsigned border, depth;
  XSync(xdisplay(), False);
  if (!XGetGeometry(xdisplay(), window, &root, &x, &y, &g.width, &g.height, &border, &depth)) return g;
  // XGetGeometry gives a position relative to the parent, which may be the window manager's frame.
  // Translating the window's own origin gives root coordinates.
  XTranslateCoordinates(xdisplay(), window, root, 0, 0, &g.x, &g.y, &child);
  return g;
}

namespace {
std::vector<unsigned char> property(Window window, const char* name, Atom type, int& format,
                                    unsigned long& count) {
  Atom actual;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  count = 0;
  format = 0;
  std::vector<unsigned char> out;
  if (XGetWindowProperty(xdisplay(), window, atom(name), 0, 1 << 20, False, type, &actual, &format, &count,
                         &after, &data) == Success &&
      data) {
    // Xlib hands out format 32 items as longs, whatever their size on the wire: three items take
    // 24 bytes where a long has 8. Format 8 and 16 items take 1 and 2 bytes.
    const std::size_t unit = format == 32 ? sizeof(long) : format / 8;
    out.assign(data, data + count * unit);
    XFree(data);
  }
  return out;
}
}  // namespace

std::string property_string(std::uint64_t window, const char* name) {
  int format;
  unsigned long count;
  auto bytes = property(window, name, atom("UTF8_STRING"), format, count);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<long> property_cardinals(std::uint64_t window, const char* name) {
  int format;
  unsigned long count;
  auto bytes = property(window, name, AnyPropertyType, format, count);
  std::vector<long> out(count);
  if (format == 32 && count) std::memcpy(out.data(), bytes.data(), count * sizeof(long));
  return out;
}

std::vector<long> root_cardinals(const char* name) {
  // Without a display the answer is empty, so start-up code can poll this.
  if (!xdisplay()) return {};
  return property_cardinals(DefaultRootWindow(xdisplay()), name);
}

void request_close(std::uint64_t window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom("_NET_CLOSE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // source: a pager or similar tool acting for the user
  // Sent to the root window with the substructure masks, the message reaches the window manager,
  // which then does the closing.
  XSendEvent(xdisplay(), DefaultRootWindow(xdisplay()), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(xdisplay());
}

void request_resize(std::uint64_t window, unsigned width, unsigned height) {
  XResizeWindow(xdisplay(), window, width, height);
  // No reply is read here, so without the flush the request could stay in Xlib's buffer.
  XFlush(xdisplay());
}

std::vector<std::uint64_t> find_windows(const std::string& title) {
  std::vector<std::uint64_t> out;
  for (long w : root_cardinals("_NET_CLIENT_LIST"))
    if (property_string(static_cast<std::uint64_t>(w), "_NET_WM_NAME") == title)
      out.push_back(static_cast<std::uint64_t>(w));
  return out;
}

}  // namespace x11

}  // namespace kv::e2e
