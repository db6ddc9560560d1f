// The program's GTK application and the functions through which the engine
// host drives its window, timers and descriptor watches. Everything here runs
// on the GTK main thread; callbacks come back from GLib's main loop, never
// from inside these functions.
#pragma once

#include <string>

class GTKWindow;

namespace velkor {
class FDListener;
class TimerListener;
class VFileDialogManager;
}

class GTKApplication {
public:
    // Opens the display, then creates the program's Gtk::Application with the
    // delegate's application id (non-unique) and connects the start-up
    // handler. Only the program name of argv goes to GTK. False when the
    // display cannot be opened.
    bool init(int argc, char** argv);
    // Runs the Gtk::Application until its main loop ends (SIGINT, SIGTERM,
    // SIGHUP and the loss of the display end it as Quit does); its exit status.
    int run();

    bool started() const { return m_started; }

    // Window (see GTKWindow.h). createWindow is null when no Gtk::Application
    // exists yet.
    static GTKWindow* createWindow(int x, int y, int w, int h, const std::string& title);
    static void setWindowSize(GTKWindow* window, int w, int h);
    static unsigned long getWindowXID(GTKWindow* window);
    static void showWindow(GTKWindow* window);
    static void placeEmbeddedEditor(GTKWindow* window);
    static void setFileDialogManager(velkor::VFileDialogManager* manager);
    // An information box: the delegate's, else a detached one.
    static void showMessage(const std::string& title, const std::string& text);

    // Repeating GLib timers and descriptor watches on the default main context.
    static int startTimer(velkor::TimerListener* owner, int ms);
    static void stopTimer(velkor::TimerListener* owner, int timerId);
    static void addFDListener(velkor::FDListener* listener, int fd);
    static void removeFDListener(velkor::FDListener* listener, int fd);

private:
    bool m_started = false;
    friend struct GTKApplicationStartup;
};
