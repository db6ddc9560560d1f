// A private X server for tests that need windows: Xvfb on a free display,
// started on demand and stopped with the object (only the process it started).
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

class Xvfb {
public:
    Xvfb() = default;
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // Starts "Xvfb -displayfd <fd> -screen 0 1280x800x24 -nolisten tcp" and
    // waits until the display accepts a connection. False (with the reason
    // in error()) when Xvfb is missing, dies, or does not answer in time.
    bool start(int timeoutMs = 20000);
    // SIGTERM to the server, SIGKILL when it has not ended after a while; reaped.
    void stop();

    bool running() const { return m_pid > 0; }
    // ":N" while running, empty otherwise.
    const std::string& display() const { return m_display; }
    pid_t pid() const { return m_pid; }
    const std::string& error() const { return m_error; }
    // Points the calling process (a test's child, before GTK starts) at the
    // display, with GTK on X11, no accessibility bus and a session bus that
    // can never be reached: neither the machine's bus nor one started on
    // demand for the display.
    void enter() const;

private:
    bool fail(const std::string& reason);

    pid_t m_pid = -1;
    void* m_keeper = nullptr;  // a connection held for the server's life
    std::string m_display;
    std::string m_error;
};

} // namespace testsupport
