// The X11 window manager's standard frame, probed once.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "platform/gtk/backend.h"

namespace kv::platform::gtk {

// Asks the window manager which frame it would put around a normal decorated window, before any
// window is shown: _NET_REQUEST_FRAME_EXTENTS on an unmapped probe window, answered by setting
// _NET_FRAME_EXTENTS on it. Without a window manager that supports it there is no frame.
FrameExtents query_frame_extents() {
  FrameExtents extents;
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen || !GDK_IS_X11_SCREEN(screen)) return extents;
  if (!gdk_x11_screen_supports_net_wm_hint(screen,
                                           gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS")))
    return extents;
  GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_realize(probe);
  GdkWindow* gdk = gtk_widget_get_window(probe);
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  const Window xid = GDK_WINDOW_XID(gdk);
  const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  const Atom property = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = request;
  event.xclient.format = 32;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(display);
  // The answer is a property change on the server; poll it for at most half a second.
  for (int attempt = 0; attempt < 100; ++attempt) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    const int status = XGetWindowProperty(display, xid, property, 0, 4, False, XA_CARDINAL, &type, &format,
                                          &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    if (status == Success && data && count == 4 && format == 32) {
      const auto* v = reinterpret_cast<const long*>(data);
      extents = {static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
                 static_cast<std::int32_t>(v[2]), static_cast<std::int32_t>(v[3])};
      XFree(data);
      break;
    }
    if (data) XFree(data);
    g_usleep(5000);
  }
  gtk_widget_destroy(probe);
  return extents;
}

FrameExtents GtkPlatform::standard_frame_extents() {
  if (!frame_extents_) frame_extents_ = query_frame_extents();
  return *frame_extents_;
}

}  // namespace kv::platform::gtk
