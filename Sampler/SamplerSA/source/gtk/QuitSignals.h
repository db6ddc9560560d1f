// SIGINT, SIGTERM and SIGHUP as a quit request: while an object of this
// class lives, each signal ends any modal dialog and quits the program as
// Application > Quit does, from GLib sources on the GTK main loop (a signal
// that comes before the loop runs is served once it does). A signal ignored
// when the object is made (nohup) stays ignored. When the object is gone, the
// signals have their default action again, so a second one during a
// shut-down that hangs still ends the process. Only the first of nested
// objects installs anything. GTK main thread only.
#pragma once

class QuitSignals {
public:
    QuitSignals();
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Asks for the quit as a quit signal does, with "Quit on " + why logged.
    static void requestQuit(const char* why);
    // Makes the loss of GDK's display a quit with the delegate's shut-down
    // and status 0, instead of Xlib's or GDK's exit with status 1. Called
    // before GDK opens its display (then any connection lost counts, as it
    // can only be that one) and again once it has, to single that one out.
    static void quitOnDisplayLoss();

private:
    bool m_owner = false;
    unsigned m_interrupt = 0;
    unsigned m_terminate = 0;
    unsigned m_hangUp = 0;
};
