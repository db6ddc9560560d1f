// A top-level X11 window standing for a host's editor window.
#include "Vst3TestHost.h"

#include <X11/Xlib.h>

namespace vst3host {

X11Window::~X11Window() { close(); }

bool X11Window::open(const std::string& display, int width, int height) {
    // Releases any window and display left from an earlier open, so calling open twice keeps only
    // one connection.
    close();
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const int screen = DefaultScreen(d);
    const Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(width),
                                         static_cast<unsigned>(height), 0, BlackPixel(d, screen),
                                         WhitePixel(d, screen));
    XStoreName(d, w, "vst3 test host");
    XMapWindow(d, w);
    // Waits until the server has handled the create and map requests, so the window id is usable
    // by other clients once open returns true.
    XSync(d, False);
    m_display = d;
    m_window = w;
    return true;
}

void X11Window::close() {
    if (!m_display) return;
    auto* d = static_cast<Display*>(m_display);
    // The window is destroyed before its display is closed, because the window id only has meaning
    // on that connection.
    if (m_window) XDestroyWindow(d, m_window);
    XCloseDisplay(d);
    m_display = nullptr;
    m_window = 0;
}

void X11Window::sync() {
    if (m_display) XSync(static_cast<Display*>(m_display), False);
}

std::vector<uint64> X11Window::children() {
    std::vector<uint64> out;
    if (!m_display) return out;
    Window root = 0, parent = 0;
    Window* kids = nullptr;
    unsigned int n = 0;
    // On success Xlib allocates kids, which XFree releases after the ids are copied; on failure
    // the result is empty, just as it is before open.
    if (XQueryTree(static_cast<Display*>(m_display), m_window, &root, &parent, &kids, &n)) {
        for (unsigned int i = 0; i < n; ++i) out.push_back(kids[i]);
        if (kids) XFree(kids);
    }
    return out;
}

} // namespace vst3host
