// The Linux run loop of the test host: descriptor watches and timers served
// on the main thread when the test pumps.
#include "Vst3TestHost.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace vst3host {

using namespace Steinberg;
using namespace Steinberg::Linux;

namespace {

// Uses the steady clock, so timer deadlines do not move when the wall clock changes.
int64 nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

RunLoop::RunLoop(std::thread::id mainThread) : m_mainThread(mainThread) {}

RunLoop::~RunLoop() { clear(); }

// Only failures get a result suffix; for example, registering fd -1 logs the fd followed by " -> "
// and the code of kInvalidArgument.
void RunLoop::note(std::string line, tresult result) {
    if (result != kResultOk) line += " -> " + std::to_string(result);
    m_log.push_back(std::move(line));
}

tresult PLUGIN_API RunLoop::registerEventHandler(IEventHandler* handler, FileDescriptor fd) {
    if (!onMain()) ++m_offMain;
    std::lock_guard<std::mutex> lock(m_mutex);
    tresult result = kResultOk;
    if (!handler || fd < 0) {
        result = kInvalidArgument;
    } else if (std::any_of(m_watches.begin(), m_watches.end(), [fd](const Watch& w) { return w.fd == fd; })) {
        result = kInvalidArgument;
    } else {
        // With m_holdRefs the loop keeps one reference per registration, dropped on unregister or
        // clear.
        if (m_holdRefs) handler->addRef();
        // Each entry gets a unique serial, so dispatch can tell a watch that was dropped and
        // registered again apart from the one it polled.
        m_watches.push_back({m_nextSerial++, handler, fd});
    }
    note("registerEventHandler " + std::to_string(fd), result);
    return result;
}

tresult PLUGIN_API RunLoop::unregisterEventHandler(IEventHandler* handler) {
    if (!onMain()) ++m_offMain;
    std::vector<IEventHandler*> dropped;
    tresult result;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_watches.begin(); it != m_watches.end();) {
            if (handler && it->handler == handler) {
                dropped.push_back(it->handler);
                it = m_watches.erase(it);
            } else {
                ++it;
            }
        }
        // A null handler gives kInvalidArgument and an unknown one kResultFalse; every entry for
        // the handler is removed.
        result = !handler ? kInvalidArgument : dropped.empty() ? kResultFalse : kResultOk;
        note("unregisterEventHandler", result);
    }
    // References are released after unlocking, so a handler whose destructor calls back into the
    // loop does not deadlock.
    if (m_holdRefs)
        for (IEventHandler* h : dropped) h->release();
    return result;
}

tresult PLUGIN_API RunLoop::registerTimer(ITimerHandler* handler, TimerInterval milliseconds) {
    if (!onMain()) ++m_offMain;
    std::lock_guard<std::mutex> lock(m_mutex);
    tresult result = kResultOk;
    // A zero interval is refused; the first tick is due one interval after registration.
    if (!handler || milliseconds == 0) {
        result = kInvalidArgument;
    } else {
        if (m_holdRefs) handler->addRef();
        m_timers.push_back({m_nextSerial++, handler, milliseconds, nowMs() + static_cast<int64>(milliseconds)});
    }
    note("registerTimer " + std::to_string(milliseconds), result);
    return result;
}

tresult PLUGIN_API RunLoop::unregisterTimer(ITimerHandler* handler) {
    if (!onMain()) ++m_offMain;
    std::vector<ITimerHandler*> dropped;
    tresult result;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_timers.begin(); it != m_timers.end();) {
            if (handler && it->handler == handler) {
                dropped.push_back(it->handler);
                it = m_timers.erase(it);
            } else {
                ++it;
            }
        }
        result = !handler ? kInvalidArgument : dropped.empty() ? kResultFalse : kResultOk;
        note("unregisterTimer", result);
    }
    if (m_holdRefs)
        for (ITimerHandler* h : dropped) h->release();
    return result;
}

// Looks up each entry again by serial under the lock and skips it if an earlier callback
// unregistered it. The handler runs unlocked, holding a temporary reference when m_holdRefs is
// set, so it may unregister itself.
int RunLoop::dispatch(const std::vector<Watch>& ready, const std::vector<uint64>& dueTimers) {
    int calls = 0;
    for (const Watch& w : ready) {
        IEventHandler* handler = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = std::find_if(m_watches.begin(), m_watches.end(),
                                   [&](const Watch& x) { return x.serial == w.serial; });
            if (it == m_watches.end()) continue;
            handler = it->handler;
            if (m_holdRefs) handler->addRef();
        }
        ++m_fdCallbacks;
        ++calls;
        handler->onFDIsSet(w.fd);
        if (m_holdRefs) handler->release();
    }
    for (uint64 serial : dueTimers) {
        ITimerHandler* handler = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = std::find_if(m_timers.begin(), m_timers.end(), [&](const Timer& t) { return t.serial == serial; });
            if (it == m_timers.end()) continue;
            handler = it->handler;
            // The next deadline counts from now, not from the missed one, so a late pump delays
            // later ticks instead of firing them in a burst.
            it->due = nowMs() + static_cast<int64>(it->interval);
            if (m_holdRefs) handler->addRef();
        }
        ++m_timerTicks;
        ++calls;
        handler->onTimer();
        if (m_holdRefs) handler->release();
    }
    return calls;
}

int RunLoop::pumpOnce(int timeoutMs) {
    std::vector<pollfd> fds;
    std::vector<Watch> watches;
    // The poll wait is the timeout cut to the nearest timer deadline. For example, a 10 ms timeout
    // with a timer due in 3 ms polls for 3 ms, and an overdue timer polls for 0.
    int64 wait = std::max(timeoutMs, 0);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The watches are copied so that poll runs without the lock.
        watches = m_watches;
        const int64 now = nowMs();
        for (const Timer& t : m_timers) wait = std::min(wait, std::max<int64>(0, t.due - now));
    }
    for (const Watch& w : watches) fds.push_back({w.fd, POLLIN, 0});
    int n = ::poll(fds.empty() ? nullptr : fds.data(), fds.size(), static_cast<int>(wait));
    std::vector<Watch> ready;
    // POLLHUP and POLLERR also count as ready, so a closed descriptor still reaches its handler.
    for (size_t i = 0; n > 0 && i < fds.size(); ++i)
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ready.push_back(watches[i]);
    std::vector<uint64> due;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int64 now = nowMs();
        // Due timers are collected after poll, so a timer that expires during the wait fires in
        // the same pump.
        for (const Timer& t : m_timers)
            if (t.due <= now) due.push_back(t.serial);
    }
    return dispatch(ready, due);
}

int RunLoop::runFor(int ms) {
    const int64 end = nowMs() + std::max(ms, 0);
    int calls = 0;
    // Pumps in slices of at most 10 ms until the time is used up and returns the total number of
    // callbacks.
    for (int64 left = end - nowMs(); left > 0; left = end - nowMs())
        calls += pumpOnce(static_cast<int>(std::min<int64>(left, 10)));
    return calls;
}

// done is checked before every pump, so a condition that is already true returns at once without
// pumping; false means the timeout ran out.
bool RunLoop::runUntil(const std::function<bool()>& done, int timeoutMs) {
    const int64 end = nowMs() + std::max(timeoutMs, 0);
    while (true) {
        if (done()) return true;
        const int64 left = end - nowMs();
        if (left <= 0) return false;
        pumpOnce(static_cast<int>(std::min<int64>(left, 10)));
    }
}

// Fires every timer once whatever its deadline and reschedules each one from now.
int RunLoop::fireTimers() {
    std::vector<uint64> all;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Timer& t : m_timers) all.push_back(t.serial);
    }
    return dispatch({}, all);
}

size_t RunLoop::eventHandlerCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_watches.size();
}

size_t RunLoop::timerCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timers.size();
}

std::vector<int> RunLoop::watchedFds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int> out;
    for (const Watch& w : m_watches) out.push_back(w.fd);
    return out;
}

std::vector<uint64> RunLoop::timerIntervals() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint64> out;
    for (const Timer& t : m_timers) out.push_back(t.interval);
    return out;
}

std::vector<std::string> RunLoop::log() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

// Swaps both lists out under the lock and releases the references afterwards; the destructor calls
// this too.
void RunLoop::clear() {
    std::vector<Watch> watches;
    std::vector<Timer> timers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        watches.swap(m_watches);
        timers.swap(m_timers);
    }
    if (!m_holdRefs) return;
    for (const Watch& w : watches) w.handler->release();
    for (const Timer& t : timers) t.handler->release();
}

} // namespace vst3host
