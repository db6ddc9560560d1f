#include "Xvfb.h"

#include "TestSupport.h"

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

Xvfb::~Xvfb() { stop(); }

bool Xvfb::fail(const std::string& reason) {
    m_error = reason;
    stop();
    return false;
}

bool Xvfb::start(int timeoutMs) {
    if (running()) return true;
    m_error.clear();

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail("pipe failed");
    SpawnOptions options;
    options.out = options.err = "/dev/null";
    options.keepOpen = fds[1];
    // The server goes with the test process, even when the test dies.
    options.deathSignal = SIGTERM;
    const pid_t pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten",
                             "tcp"},
                            options);
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return fail("fork failed");
    }
    m_pid = pid;
    close(fds[1]);

    // The server writes its display number once it accepts connections.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string number;
    bool complete = false;
    while (!complete) {
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buf[32];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') complete = true;
            else if (!complete) number += buf[i];
        }
    }
    close(fds[0]);
    if (!complete || number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return fail("Xvfb did not report a display (is it installed?)");
    m_display = ":" + number;

    while (true) {
        if (Display* d = XOpenDisplay(m_display.c_str())) {
            // Held open: a server whose last client leaves resets, and
            // refuses connections meanwhile.
            m_keeper = d;
            return true;
        }
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return fail("Xvfb ended before answering on " + m_display);
        }
        if (remainingMs(deadline) == 0) return fail("Xvfb does not answer on " + m_display);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Xvfb::enter() const {
    setenv("DISPLAY", m_display.c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-bus", 1);
}

void Xvfb::stop() {
    if (m_pid <= 0) {
        m_display.clear();
        return;
    }
    int status = 0;
    pid_t r = waitpid(m_pid, &status, WNOHANG);
    const bool alive = r == 0;
    if (m_keeper) {
        // Closing a connection to a server that is gone would end the
        // process (Xlib's I/O error); such a connection is left behind.
        if (alive) XCloseDisplay(static_cast<Display*>(m_keeper));
        m_keeper = nullptr;
    }
    if (alive) {
        kill(m_pid, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (true) {
            r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid || (r < 0 && errno == ECHILD)) break;
            if (Clock::now() >= deadline) {
                kill(m_pid, SIGKILL);
                while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    m_pid = -1;
    m_display.clear();
}

} // namespace testsupport
