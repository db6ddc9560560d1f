// One top-level window: a Gtk::ApplicationWindow with the application's
// menubar on top and, 25 pixels below, the engine's editor, which the engine
// creates as an X11 child window of its own. The window maps such a child as
// soon as it is created and sends it XEmbed's EMBEDDED_NOTIFY. Events go to
// one WindowListenerAdapter. GTK main thread only.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <string>
#include <vector>

class WindowListenerAdapter;

class GTKWindow {
public:
    static constexpr int kMenubarHeight = 25;

    GTKWindow() = default;
    ~GTKWindow();
    GTKWindow(const GTKWindow&) = delete;
    GTKWindow& operator=(const GTKWindow&) = delete;

    // Sets up, sizes (client size plus the menubar), places, adds to the
    // program's Gtk::Application, realises and installs the XEmbed filter.
    // listener may be null: the window then reports nothing.
    void init(int x, int y, int w, int h, WindowListenerAdapter* listener);

    Gtk::ApplicationWindow& widget() { return m_window; }
    // 0 when the widget has no Gdk::Window.
    unsigned long xid();
    WindowListenerAdapter* listener() const { return m_listener; }

    void setTitle(const std::string& title);
    // Clears the stored position and size (the next configure event reports
    // both), then shows and presents the window.
    void show();
    void hide();
    // Client size without the menubar; a size that is not positive is ignored
    // (the size report stays pending).
    void setClientSize(int w, int h);
    void setSizeReportPending() { m_sizeReportPending = true; }
    // Moves the engine's editor window to (0, 25).
    void placeEmbeddedEditor();

    // Makes a close asked for while another window's grab (a modal dialog, an
    // open menu) shadows a window wait for the grab's end: GTK drops it. Once,
    // after GTK has started.
    static void watchCloses();

    void addListener(WindowListenerAdapter* listener);
    void removeListener(WindowListenerAdapter* listener);

private:
    double scaleFactor();
    void onMap();
    bool onConfigure(GdkEventConfigure* event);
    bool onDelete(GdkEventAny* event);
    bool onFocusIn(GdkEventFocus* event);
    bool onFocusOut(GdkEventFocus* event);
    // A close asked for while another window's grab shadows this one is
    // kept here and carried out once the grab ends.
    static void onGdkEvent(GdkEvent* event, gpointer data);
    void onGrabNotify(bool wasShadowed);
    bool shadowed();
    static int closeLater(void* self);
    static GdkFilterReturn xembedFilter(GdkXEvent* xevent, GdkEvent* event, gpointer data);

    int32_t m_position[2] = {0, 0};
    int32_t m_size[2] = {0, 0};
    bool m_shown = false;
    bool m_sizeReportPending = false;
    WindowListenerAdapter* m_listener = nullptr;
    Gtk::ApplicationWindow m_window;
    std::vector<WindowListenerAdapter*> m_listeners;
    bool m_filterInstalled = false;
    bool m_closeAsked = false;
    unsigned m_closeSource = 0;
};

// The program's Gtk::Application (empty before GTKApplication::init).
Glib::RefPtr<Gtk::Application> programGtkApplication();
