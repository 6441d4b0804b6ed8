/*
 * Queries the X server through Xlib for a process's top-level windows and their pixels. windows_of
 * walks the root's children and keeps those whose _NET_WM_PID matches, taking titles from
 * _NET_WM_NAME or WM_NAME, and window_titled picks one of them by title. screenshot reduces a
 * window's image to a count of pixels per colour, which Shot summarises. close and unmap act on a
 * window as a window manager would, and the constructor installs an error handler so windows
 * vanishing mid-query do not end the process.
 */
#include "integration/shell/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <map>

namespace tolvan::test {

namespace {

Display* dpy(void* p) { return static_cast<Display*>(p); }

// Reads a single 32-bit CARDINAL property. Passing True to XInternAtom makes a never-created atom
// come back as None; no window can carry such a property, so nullopt is returned without creating
// the atom.
std::optional<unsigned long> cardinal(Display* d, Window w, const char* name) {
    Atom prop = XInternAtom(d, name, True);
    if (prop == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::optional<unsigned long> v;
    // Xlib returns format-32 data as an array of long, hence unsigned long rather than uint32_t;
    // any other count or format counts as absent.
    if (n == 1 && format == 32) v = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
    return v;
}

// Prefers _NET_WM_NAME as UTF-8, reading up to 1024 32-bit units (4096 bytes), and falls back to
// the legacy WM_NAME; a window with neither has an empty title.
std::string title_of(Display* d, Window w) {
    Atom prop = XInternAtom(d, "_NET_WM_NAME", True);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", True);
    if (prop != None && utf8 != None) {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, prop, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
            data != nullptr) {
            // n counts bytes here, since UTF8_STRING is 8-bit data; the copy lets XFree release
            // the buffer.
            std::string t(reinterpret_cast<char*>(data), n);
            XFree(data);
            return t;
        }
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name != nullptr) {
        std::string t(name);
        XFree(name);
        return t;
    }
    return {};
}

// Windows come and go while they are listed: a query about one that has just
// gone fails (BadWindow) and is treated as "not there" instead of Xlib's
// default of ending the process.
int ignore_gone_windows(Display* d, XErrorEvent* e) {
    // Returning 0 lets Xlib carry on; other errors are printed to stderr but likewise do not stop
    // the process.
    if (e->error_code == BadWindow || e->error_code == BadDrawable) return 0;
    char text[256] = {};
    XGetErrorText(d, e->error_code, text, sizeof text);
    std::fprintf(stderr, "X error %d (%s), request %d\n", e->error_code, text, e->request_code);
    return 0;
}

}  // namespace

// XSetErrorHandler is process-wide, so the handler covers every display connection in the process.
// If XOpenDisplay fails, ok() is false and the other methods must not be called.
XDisplay::XDisplay() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(ignore_gone_windows); }

XDisplay::~XDisplay() {
    if (display_ != nullptr) XCloseDisplay(dpy(display_));
}

// Only the root's direct children are examined, and windows without _NET_WM_PID are skipped.
// XQueryTree overwrites root with the root window itself.
std::vector<XWindowInfo> XDisplay::windows_of(pid_t pid) {
    std::vector<XWindowInfo> out;
    Display* d = dpy(display_);
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return out;
    for (unsigned int i = 0; i < n; ++i) {
        auto p = cardinal(d, children[i], "_NET_WM_PID");
        if (!p || static_cast<pid_t>(*p) != pid) continue;
        XWindowAttributes a{};
        // A window that vanished between the two queries makes this fail and is left out.
        if (!XGetWindowAttributes(d, children[i], &a)) continue;
        out.push_back({children[i], title_of(d, children[i]), a.width, a.height, a.map_state == IsViewable});
    }
    if (children != nullptr) XFree(children);
    return out;
}

std::optional<XWindowInfo> XDisplay::window_titled(pid_t pid, const std::string& title) {
    for (const auto& w : windows_of(pid)) {
        // Returns the first exact title match wider than 100 pixels, so a narrow window with the
        // same title is passed over.
        if (w.title == title && w.width > 100) return w;
    }
    return std::nullopt;
}

// Only viewable windows are captured. Each pixel is masked to its low 24 bits, so 0xFF336699
// counts as 0x336699, and pixels is width times height, e.g. 200 x 100 gives 20000.
std::optional<XDisplay::Shot> XDisplay::screenshot(unsigned long window) {
    Display* d = dpy(display_);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, window, &a) || a.map_state != IsViewable) return std::nullopt;
    XImage* img = XGetImage(d, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (img == nullptr) return std::nullopt;
    Shot s;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) ++s.counts[static_cast<std::uint32_t>(XGetPixel(img, x, y) & 0xFFFFFF)];
    }
    s.pixels = static_cast<std::size_t>(a.width) * a.height;
    XDestroyImage(img);
    return s;
}

// The map iterates in ascending order and the comparison is strict, so among equally common
// colours the lowest value wins; an empty map gives 0.
std::uint32_t XDisplay::Shot::dominant() const {
    std::uint32_t best = 0;
    std::size_t top = 0;
    for (const auto& [rgb, c] : counts) {
        if (c > top) {
            top = c;
            best = rgb;
        }
    }
    return best;
}

double XDisplay::Shot::dominant_share() const {
    // An empty shot counts as entirely one colour. Example: 15000 of 20000 pixels in the top
    // colour gives 0.75.
    return pixels == 0 ? 1.0 : static_cast<double>(count(dominant())) / static_cast<double>(pixels);
}

std::size_t XDisplay::Shot::count(std::uint32_t rgb) const {
    auto it = counts.find(rgb);
    return it == counts.end() ? 0 : it->second;
}

// Sends WM_DELETE_WINDOW in a WM_PROTOCOLS client message straight to the window; with NoEventMask
// it goes to the client that created the window. XSync waits until the server has handled the
// request.
void XDisplay::close(unsigned long window) {
    Display* d = dpy(display_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &ev);
    XSync(d, False);
}

void XDisplay::unmap(unsigned long window) {
    XUnmapWindow(dpy(display_), window);
    // XSync so the unmap has been handled before the caller checks the window's state.
    XSync(dpy(display_), False);
}

}  // namespace tolvan::test
