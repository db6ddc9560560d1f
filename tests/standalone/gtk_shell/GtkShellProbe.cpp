// A small program on the GTK layer for the gtk_shell tests: its delegate
// creates a window from didFinishLaunching and, from a second X connection
// (as an engine's editor in another library would), a child window inside
// it. It prints what the delegate, the window listener and the child's
// connection saw, one line each, on stdout.
//
//   gtk_shell_probe TAG [--refuse-quit] [--no-listener] [--extra-menus]
//                   [--keep-on-close] [--log PATH] [other arguments...]
#include "Application.h"
#include "DelegateAdapter.h"
#include "GTKApplication.h"
#include "GTKWindow.h"
#include "Log.h"
#include "WindowListenerAdapter.h"

#include <X11/Xlib.h>
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Formats like printf, then adds a newline and flushes. The flush matters because stdout goes to a
// file, which the C library fully buffers. Without it, the test polling that file would see lines
// late or not at all.
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}

// Filled from the command-line flags in main and copied into the delegate. Every flag defaults to
// off.
struct Options {
    std::string tag;
    bool refuseQuit = false;
    bool noListener = false;
    bool extraMenus = false;
    bool keepOnClose = false;
};

// Serves as both the application delegate and the window listener. It registers itself as the
// listener unless --no-listener is given, in which case window events print nothing.
class ProbeDelegate : public DelegateAdapter, public WindowListenerAdapter {
public:
    explicit ProbeDelegate(Options options)
        : DelegateAdapter("gtk_shell_probe", "1.0.0", "com.velkor.orbitone.DXQ"), m_options(std::move(options)) {}

    // Closes the second X connection only if didFinishLaunching managed to open it.
    ~ProbeDelegate() override {
        if (m_child) XCloseDisplay(m_child);
    }

    // Prints a fixed sequence of lines that the test waits on and parses: "started", the bus name,
    // the window XID, the GDK child count, the editor XID, then "placed". When the window or the
    // second X connection can't be made, it prints a marker and returns before "placed".
    void didFinishLaunching() override {
        say("started");
        // Printed only when a default GApplication exists and has a D-Bus connection. The test
        // uses the rest of this line as the gdbus destination.
        if (GApplication* app = g_application_get_default())
            if (GDBusConnection* bus = g_application_get_dbus_connection(app))
                say("bus-name %s", g_dbus_connection_get_unique_name(bus));
        Application& application = Application::instance();
        if (!m_options.noListener) application.setCurrentWindowListener(this);
        // Adds one new item, one item whose label is "~", and a File/Open item that repeats a
        // default one. The test expects the counter to read 9 and no "~" label in the exported
        // menus.
        if (m_options.extraMenus) {
            application.addMenuItem("Extra Menu", "Do thing", 'x');
            application.addMenuItem("Empty", "~", 0);
            application.addMenuItem("File", "Open", 0);
            say("item-counter %d", application.itemCounter());
        }

        // The title carries the tag, so the test can find each instance's window by its exact
        // title.
        GTKWindow* window = GTKApplication::createWindow(50, 50, 400, 300, "GtkShell Probe " + m_options.tag);
        if (!window) {
            say("no-window");
            return;
        }
        GTKApplication::showWindow(window);
        const unsigned long xid = GTKApplication::getWindowXID(window);
        say("window-xid %lu", xid);

        // A second, independent X connection. Events selected on it arrive here rather than at
        // GDK, and drainChild reads them.
        m_child = XOpenDisplay(nullptr);
        if (!m_child) {
            say("no-child-display");
            return;
        }
        // A window holding nothing but GDK's own children.
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        // Taken before any editor exists. The test expects exactly one child, GDK's own, and
        // checks that its geometry is unchanged after the first placement.
        if (XQueryTree(m_child, xid, &root, &parent, &children, &count)) {
            say("gdk-children %u", count);
            if (count == 1) say("gdk-child %lu", children[0]);
            if (children) XFree(children);
        }
        // The first placement runs with only GDK's child present. The second, after the editor
        // exists, is the one that should place it.
        GTKApplication::placeEmbeddedEditor(window);

        // The editor, as the engine would create it.
        XInternAtom(m_child, "_XEMBED", False);
        // Created as a child of the GTK window's XID, at the same 400x300 size.
        // StructureNotifyMask makes its MapNotify arrive on this connection.
        const Window editor = XCreateSimpleWindow(m_child, xid, 0, 0, 400, 300, 0, 0, 0);
        XSelectInput(m_child, editor, StructureNotifyMask);
        // Flushes the requests to the server so the editor exists before its id is printed and
        // placeEmbeddedEditor looks for it.
        XSync(m_child, False);
        say("child-xid %lu", editor);
        GTKApplication::placeEmbeddedEditor(window);
        // Resized when the test has seen the first size: told by SIGUSR1,
        // taken from here on.
        g_unix_signal_add(
            SIGUSR1,
            [](gpointer data) -> gboolean {
                say("resize");
                GTKApplication::setWindowSize(static_cast<GTKWindow*>(data), 640, 480);
                return G_SOURCE_REMOVE;
            },
            window);
        say("placed");

        // Polls the second connection every 20 ms. drainChild always returns true, so the timeout
        // keeps repeating.
        Glib::signal_timeout().connect([this] { return drainChild(); }, 20);
    }

    // Also called by main after run() returns. The test checks that "will-terminate" comes after
    // "run-returned".
    void willTerminate() override {
        say("will-terminate");
        // The windows the Application still lists go with the program.
        auto windows = Application::instance().windows();
        for (GTKWindow* window : windows) Application::instance().destroyWindow(window);
    }

    // Prints on every request, so the test can count two "may-quit no" lines after two Quit
    // activations.
    bool mayQuit() override {
        say("may-quit %s", m_options.refuseQuit ? "no" : "yes");
        return !m_options.refuseQuit;
    }

    void sizeChanged(GTKWindow*, const int32_t* size) override { say("size-changed %d %d", size[0], size[1]); }
    void positionChanged(GTKWindow*, const int32_t* xy) override { say("position-changed %d %d", xy[0], xy[1]); }
    void mapped(GTKWindow*) override { say("mapped"); }
    // With --keep-on-close the window is left alone. The test then moves it to show that the probe
    // still receives its events.
    void closed(GTKWindow* window) override {
        say("closed");
        if (!m_options.keepOnClose) Application::instance().destroyWindow(window);
    }
    void focusIn(GTKWindow*) override { say("focus-in"); }
    void focusOut(GTKWindow*) override { say("focus-out"); }

private:
    // Reads only what is already queued, so the timeout callback never blocks the GTK loop.
    bool drainChild() {
        while (m_child && XPending(m_child)) {
            XEvent event;
            XNextEvent(m_child, &event);
            if (event.type == MapNotify) {
                say("child-mapped");
            } else if (event.type == ClientMessage) {
                char* name = XGetAtomName(m_child, event.xclient.message_type);
                const long* l = event.xclient.data.l;
                // l[3] is printed unsigned because the test compares it with the window XID, for
                // example "client-message _XEMBED format=32 0 0 0 <xid> 1".
                say("client-message %s format=%d %ld %ld %ld %lu %ld", name ? name : "?", event.xclient.format, l[0],
                    l[1], l[2], static_cast<unsigned long>(l[3]), l[4]);
                if (name) XFree(name);
            }
        }
        return true;
    }

    Options m_options;
    Display* m_child = nullptr;
};

} // namespace

// Exits with status 2 when no tag is given. Unknown arguments, such as a file path, are skipped by
// the loop but stay in argv for gtk.init. "--log" without a following path is ignored.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gtk_shell_probe TAG [options]\n");
        return 2;
    }
    Options options;
    options.tag = argv[1];
    std::unique_ptr<velkor::ConsoleLogger> logger;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--refuse-quit") options.refuseQuit = true;
        else if (arg == "--no-listener") options.noListener = true;
        else if (arg == "--extra-menus") options.extraMenus = true;
        else if (arg == "--keep-on-close") options.keepOnClose = true;
        else if (arg == "--log" && i + 1 < argc) {
            // The unique_ptr keeps the logger alive until main returns. A failed open prints
            // "log-failed" and the probe carries on.
            logger = std::make_unique<velkor::ConsoleLogger>();
            if (!logger->open(argv[++i])) say("log-failed");
        }
    }
    // Set before GTK initialises, because the probe works with X11 window ids and a second Xlib
    // connection.
    setenv("GDK_BACKEND", "x11", 1);

    // The delegate is set before init and run, so it is in place when didFinishLaunching fires.
    Application::instance().setDelegate(new ProbeDelegate(options));
    GTKApplication gtk;
    gtk.init(argc, argv);
    const int status = gtk.run();
    say("run-returned %d started=%d", status, gtk.started() ? 1 : 0);
    if (DelegateAdapter* delegate = Application::instance().delegate()) delegate->willTerminate();
    return status;
}
