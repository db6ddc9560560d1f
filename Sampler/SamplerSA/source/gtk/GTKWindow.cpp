// The application window and the embedding of the engine's editor. Runs on
// the GTK main thread: the engine host calls in from GTK callbacks and
// timers; the filter and handlers run from GTK's main loop.
#include "GTKWindow.h"

#include "Application.h"
#include "Log.h"
#include "WindowListenerAdapter.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr long kXEmbedEmbeddedNotify = 0;
constexpr long kXEmbedProtocolVersion = 1;

Display* gdkXDisplay() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

// GDK's own X windows inside ours (its focus window, native child windows).
bool gdkOwns(Window xid) {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) && gdk_x11_window_lookup_for_display(display, xid) != nullptr;
}

} // namespace

GTKWindow::~GTKWindow() {
    if (m_closeSource) g_source_remove(m_closeSource);
    if (m_filterInstalled) {
        if (auto gdkWindow = m_window.get_window()) gdkWindow->remove_filter(&GTKWindow::xembedFilter, this);
    }
}

void GTKWindow::init(int x, int y, int w, int h, WindowListenerAdapter* listener) {
    m_window.set_events(Gdk::ALL_EVENTS_MASK);
    m_window.set_decorated(true);
    m_window.set_deletable(true);
    m_window.set_type_hint(Gdk::WINDOW_TYPE_HINT_NORMAL);
    m_window.set_skip_taskbar_hint(false);
    m_window.set_show_menubar(true);
    m_window.set_can_focus(true);
    m_window.set_title("title");

    m_window.signal_map().connect(sigc::mem_fun(*this, &GTKWindow::onMap), true);
    m_window.signal_configure_event().connect(sigc::mem_fun(*this, &GTKWindow::onConfigure), false);
    m_window.signal_delete_event().connect(sigc::mem_fun(*this, &GTKWindow::onDelete), true);
    m_window.signal_focus_in_event().connect(sigc::mem_fun(*this, &GTKWindow::onFocusIn), true);
    m_window.signal_focus_out_event().connect(sigc::mem_fun(*this, &GTKWindow::onFocusOut), true);
    m_window.signal_grab_notify().connect(sigc::mem_fun(*this, &GTKWindow::onGrabNotify));

    m_sizeReportPending = true;
    m_window.resize(std::max(w, 1), std::max(h, 1) + kMenubarHeight);
    m_window.move(x, y);

    if (auto app = programGtkApplication()) app->add_window(m_window);
    m_listener = listener;

    gtk_widget_realize(GTK_WIDGET(m_window.gobj()));
    if (auto gdkWindow = m_window.get_window()) {
        gdkWindow->add_filter(&GTKWindow::xembedFilter, this);
        m_filterInstalled = true;
    }

    static const char* const kActions[][2] = {
        {"Application", "About"}, {"Application", "Preferences"}, {"Application", "Quit"},
        {"File", "Open"},         {"File", "Saveas"},              {"File", "Saveasdefault"},
    };
    for (const auto& action : kActions) {
        const std::string menu = action[0];
        const std::string item = action[1];
        m_window.add_action(menu + "." + item, [menu, item] { Application::instance().perform(menu, item); });
    }
}

unsigned long GTKWindow::xid() {
    auto gdkWindow = m_window.get_window();
    if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow->gobj())) return 0;
    return gdk_x11_window_get_xid(gdkWindow->gobj());
}

void GTKWindow::setTitle(const std::string& title) { m_window.set_title(title); }

void GTKWindow::show() {
    m_position[0] = m_position[1] = 0;
    m_size[0] = m_size[1] = 0;
    m_shown = true;
    m_window.show_all();
    m_window.present();
}

void GTKWindow::hide() {
    m_shown = false;
    m_window.hide();
}

double GTKWindow::scaleFactor() {
    const int reported = m_window.get_scale_factor();
    char text[32];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(reported));
    velkor::logInfo("GTK Reported scale factor:", text, " disregarding...");
    return 1.0;
}

void GTKWindow::setClientSize(int w, int h) {
    m_sizeReportPending = true;
    const double s = scaleFactor();
    const double W = std::ceil(w * s);
    const double H = std::ceil(h * s);
    if (W < 1 || H < 1 || W > 32767 || H > 32767 - kMenubarHeight) return;
    m_window.resize(static_cast<int>(W), static_cast<int>(H) + kMenubarHeight);
    m_size[0] = w;
    m_size[1] = h;
}

void GTKWindow::placeEmbeddedEditor() {
    auto gdkWindow = m_window.get_window();
    Display* display = gdk_x11_get_default_xdisplay();
    const Window self = xid();
    if (!gdkWindow || !display || !self) return;

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, self, &root, &parent, &children, &count)) return;
    // Bottom-most first: GDK's focus window, then the editor. With a single
    // child, that child is moved only when it is not one of GDK's own.
    Window editor = 0;
    if (count >= 2) editor = children[1];
    else if (count == 1 && !gdkOwns(children[0])) editor = children[0];
    if (editor) {
        GdkDisplay* gdkDisplay = gdk_display_get_default();
        gdk_x11_display_error_trap_push(gdkDisplay);
        XMoveWindow(display, editor, 0, kMenubarHeight);
        gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
    }
    if (children) XFree(children);
}

void GTKWindow::addListener(WindowListenerAdapter* listener) { m_listeners.push_back(listener); }

void GTKWindow::removeListener(WindowListenerAdapter* listener) {
    auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it != m_listeners.end()) m_listeners.erase(it);
}

void GTKWindow::onMap() {
    if (m_listener) m_listener->mapped(this);
}

bool GTKWindow::onConfigure(GdkEventConfigure* event) {
    if (!event) return false;
    if (m_sizeReportPending) {
        if (event->width != m_size[0] || event->height != m_size[1]) {
            m_size[0] = event->width;
            m_size[1] = event->height;
            if (m_listener) m_listener->sizeChanged(this, m_size);
        }
        m_sizeReportPending = false;
    }
    if (event->x != m_position[0] || event->y != m_position[1]) {
        m_position[0] = event->x;
        m_position[1] = event->y;
        if (m_listener) m_listener->positionChanged(this, m_position);
    }
    return false;
}

// The window manager's close button. GTK never destroys the window itself:
// the listener does (through the Application). A window nobody listens to is
// destroyed by the Application directly, so the button still closes it.
// Nothing may touch this object after either call.
bool GTKWindow::onDelete(GdkEventAny*) {
    if (m_listener) m_listener->closed(this);
    else Application::instance().destroyWindow(this);
    return true;
}

bool GTKWindow::onFocusIn(GdkEventFocus*) {
    if (m_listener) m_listener->focusIn(this);
    return true;
}

bool GTKWindow::onFocusOut(GdkEventFocus*) {
    if (m_listener) m_listener->focusOut(this);
    return true;
}

bool GTKWindow::shadowed() {
    GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(m_window.gobj())));
    return grab && gtk_widget_get_toplevel(grab) != GTK_WIDGET(m_window.gobj());
}

void GTKWindow::watchCloses() {
    gdk_event_handler_set(&GTKWindow::onGdkEvent, nullptr, nullptr);
}

// Before GTK's own handling, which drops a close of a window shadowed by a
// grab.
void GTKWindow::onGdkEvent(GdkEvent* event, gpointer) {
    if (event->type == GDK_DELETE) {
        for (GTKWindow* window : Application::instance().windows()) {
            if (window->m_window.get_window() && window->m_window.get_window()->gobj() == event->any.window &&
                !window->m_closeAsked && window->shadowed()) {
                velkor::logInfo("The window closes once the dialog in front of it ends");
                window->m_closeAsked = true;
            }
        }
    }
    gtk_main_do_event(event);
}

void GTKWindow::onGrabNotify(bool wasShadowed) {
    // Not from inside GTK's grab handling: the close destroys this object.
    if (wasShadowed && m_closeAsked && !m_closeSource) m_closeSource = g_idle_add(&GTKWindow::closeLater, this);
}

int GTKWindow::closeLater(void* data) {
    auto* self = static_cast<GTKWindow*>(data);
    self->m_closeSource = 0;
    if (self->shadowed()) return G_SOURCE_REMOVE;  // another grab came first: its end
    self->m_closeAsked = false;
    self->onDelete(nullptr);
    return G_SOURCE_REMOVE;
}

// Every X event GDK receives for the window, before GDK handles it; never
// removes one.
GdkFilterReturn GTKWindow::xembedFilter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<GTKWindow*>(data);
    auto* event = static_cast<XEvent*>(xevent);
    if (!self || !event || event->type != CreateNotify) return GDK_FILTER_CONTINUE;

    const Window child = event->xcreatewindow.window;
    const Window own = self->xid();
    if (child == own || event->xcreatewindow.parent != own || gdkOwns(child)) return GDK_FILTER_CONTINUE;

    Display* display = gdkXDisplay();
    if (!display) return GDK_FILTER_CONTINUE;
    // The child belongs to another connection and may be gone already.
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdkDisplay);
    XMapWindow(display, child);

    const Atom xembed = XInternAtom(display, "_XEMBED", True);
    if (xembed == None) {
        gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
        return GDK_FILTER_CONTINUE;
    }

    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = child;
    message.xclient.message_type = xembed;
    message.xclient.format = 32;
    message.xclient.data.l[0] = CurrentTime;
    message.xclient.data.l[1] = kXEmbedEmbeddedNotify;
    message.xclient.data.l[2] = 0;
    message.xclient.data.l[3] = static_cast<long>(own);
    message.xclient.data.l[4] = kXEmbedProtocolVersion;
    XSendEvent(display, child, False, NoEventMask, &message);
    XSync(display, False);
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
    return GDK_FILTER_CONTINUE;
}
