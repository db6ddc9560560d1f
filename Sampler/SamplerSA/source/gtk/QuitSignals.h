// SIGINT, SIGTERM and SIGHUP as a quit request: while an object of this
// class lives, each signal ends any modal dialog and quits the program as
// Application > Quit does, from GLib sources on the GTK main loop. When it
// is gone, the signals have their default action again, so a second one
// during a shut-down that hangs still ends the process. GTK main thread only.
#pragma once

class QuitSignals {
public:
    QuitSignals();
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    unsigned m_interrupt = 0;
    unsigned m_terminate = 0;
    unsigned m_hangUp = 0;
};
