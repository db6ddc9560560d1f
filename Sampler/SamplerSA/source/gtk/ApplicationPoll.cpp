// The Application's 25 ms poll of the one descriptor the engine registers:
// served every period whether or not it is readable, on top of its watch.
// Started once at start-up; stopped for good by the first removal. GTK main
// thread only.
#include "Application.h"

#include "FDListener.h"
#include "GTKApplication.h"

namespace {
constexpr int kPollPeriodMs = 25;
}

void Application::setPolledDescriptor(velkor::FDListener* listener, int fd) {
    if (fd != -1) {
        // A running poll goes on, serving the new pair.
        m_polledFd = fd;
        m_polledListener = listener;
        return;
    }
    stopPoll();
}

void Application::stopPoll() {
    if (m_polledFd == -1 || m_pollTimerId == -1) return;
    m_polledListener = nullptr;
    GTKApplication::stopTimer(this, m_pollTimerId);
    m_pollTimerId = -1;
    m_polledFd = -1;
}

void Application::startPoll() {
    if (m_polledFd == -1 || !m_polledListener || m_pollTimerId != -1) return;
    const int id = GTKApplication::startTimer(this, kPollPeriodMs);
    if (id > 0) m_pollTimerId = id;
}

void Application::onTimer(int timerId) {
    if (timerId != m_pollTimerId || m_pollTimerId == -1 || m_polledFd == -1 || !m_polledListener) return;
    m_polledListener->onFDEvent(m_polledFd);
}
