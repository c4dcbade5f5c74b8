// Test tool: looks at and pokes the program's windows the way a window manager or a user would,
// through the X server.
//   vorna-xprobe list PID            one line per mapped window of the process: ID X Y W H TITLE
//   vorna-xprobe close ID            asks the window to close (WM_DELETE_WINDOW), as a title bar would
//   vorna-xprobe hints ID            the minimum size the program asks for: W H
//   vorna-xprobe resize ID W H       asks for a new size
//   vorna-xprobe popups              one line per mapped popup (a menu): ID X Y W H
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

long window_pid(Display* d, Window w) {
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
  if (pid_atom == None) return -1;
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
          Success &&
      data && n == 1) {
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

std::string window_title(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), n);
  }
  if (data) XFree(data);
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
      title = name;
      XFree(name);
    }
  }
  return title;
}

void list(Display* d, Window w, long pid, Window root) {
  Window r, parent, *kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &r, &parent, &kids, &n)) return;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, kids[i], &a)) continue;
    if (a.map_state == IsViewable && window_pid(d, kids[i]) == pid) {
      int x = 0, y = 0;
      Window child;
      XTranslateCoordinates(d, kids[i], root, 0, 0, &x, &y, &child);
      std::printf("%lu %d %d %d %d %s\n", kids[i], x, y, a.width, a.height, window_title(d, kids[i]).c_str());
    }
    if (w == root) list(d, kids[i], pid, root);  // one level down, for a reparenting manager
  }
  if (kids) XFree(kids);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc < 3 && std::strcmp(argv[1], "popups") != 0)) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  const std::string cmd = argv[1];
  Window root = DefaultRootWindow(d);
  int rc = 0;
  if (cmd == "list") {
    list(d, root, std::atol(argv[2]), root);
  } else if (cmd == "popups") {
    // Menus are override-redirect windows straight under the root, owned by no window manager.
    Window r, parent, *kids = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, root, &r, &parent, &kids, &n)) {
      for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable && a.override_redirect &&
            a.width > 1 && a.height > 1 && a.x >= 0 && a.y >= 0) {
          std::printf("%lu %d %d %d %d\n", kids[i], a.x, a.y, a.width, a.height);
        }
      }
      if (kids) XFree(kids);
    }
  } else if (cmd == "close") {
    Window w = std::strtoul(argv[2], nullptr, 10);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    rc = XSendEvent(d, w, False, NoEventMask, &e) ? 0 : 1;
  } else if (cmd == "hints") {
    Window w = std::strtoul(argv[2], nullptr, 10);
    XSizeHints* h = XAllocSizeHints();
    long supplied = 0;
    if (XGetWMNormalHints(d, w, h, &supplied) && (h->flags & PMinSize)) {
      std::printf("%d %d\n", h->min_width, h->min_height);
    } else {
      std::printf("none\n");
    }
    XFree(h);
  } else if (cmd == "unmap") {
    XUnmapWindow(d, std::strtoul(argv[2], nullptr, 10));
  } else if (cmd == "resize" && argc >= 5) {
    Window w = std::strtoul(argv[2], nullptr, 10);
    XResizeWindow(d, w, std::atoi(argv[3]), std::atoi(argv[4]));
  } else {
    rc = 2;
  }
  XSync(d, False);
  XCloseDisplay(d);
  return rc;
}
