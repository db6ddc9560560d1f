// The timer-support and posix-fd-support extensions: the host's main loop
// tells the engine's editor that its timer ran or its descriptor is ready.
#include "ClapExtensions.h"
#include "ClapPlugin.h"
#include "ZUNOWrapper.h"

namespace clapshell {

namespace {

void timerOnTimer(const clap_plugin_t* p, clap_id timerId) {
    if (my_plug_t* self = my_plug_t::from(p)) self->onTimer(timerId);
}

void fdOnFd(const clap_plugin_t* p, int fd, clap_posix_fd_flags_t) {
    if (my_plug_t* self = my_plug_t::from(p)) self->onFd(fd);
}

} // namespace

extern const clap_plugin_timer_support_t kTimerExtension = {timerOnTimer};
extern const clap_plugin_posix_fd_support_t kPosixFdExtension = {fdOnFd};

void my_plug_t::onTimer(clap_id timerId) {
    if (!m_wrapper) return;
    const auto it = timers.find(timerId);
    if (it != timers.end()) m_wrapper->onEditorTimer(it->second);
}

void my_plug_t::onFd(int fd) {
    if (m_wrapper) m_wrapper->onEditorFd(fd);
}

} // namespace clapshell
