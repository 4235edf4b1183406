// The X client side of the window test, apart from GoogleTest: Xlib's
// macros (None, Status, Bool) collide with its names.
#include <X11/Xlib.h>
#include <sys/select.h>

#include <string>

// Sends WM_DELETE_WINDOW to window on $DISPLAY, as a window manager does
// when the operator closes a window.
bool SendCloseRequest(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  Status ok = XSendEvent(d, window, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
  return ok != 0;
}

// Asks the X server to resize window to width x height, as a window manager
// does for the operator.
bool RequestResize(unsigned long window, int width, int height) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XResizeWindow(d, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

// The window's size as the X server has it.
bool WindowSize(unsigned long window, int* width, int* height) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XWindowAttributes a{};
  Status ok = XGetWindowAttributes(d, window, &a);
  XCloseDisplay(d);
  if (!ok) return false;
  *width = a.width;
  *height = a.height;
  return true;
}

// The CLIPBOARD selection as UTF-8 text, as its owner converts it; false
// when there is no owner or no answer within timeout_ms.
bool ReadClipboard(std::string* text, int timeout_ms) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom prop = XInternAtom(d, "HUB_TEST_CLIPBOARD", False);
  bool got = false;
  if (XGetSelectionOwner(d, clipboard) != None) {
    XConvertSelection(d, clipboard, utf8, prop, w, CurrentTime);
    XFlush(d);
    const int fd = ConnectionNumber(d);
    for (int waited = 0; waited < timeout_ms && !got;) {
      if (!XPending(d)) {
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        timeval tv{0, 50 * 1000};
        select(fd + 1, &fds, nullptr, nullptr, &tv);
        waited += 50;
        continue;
      }
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != SelectionNotify) continue;
      if (ev.xselection.property == None) break;
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, w, prop, 0, 1 << 24, False, AnyPropertyType, &type, &format, &items,
                             &after, &data) == Success &&
          data) {
        text->assign(reinterpret_cast<char*>(data), items);
        XFree(data);
        got = true;
      }
      break;
    }
  }
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  return got;
}
