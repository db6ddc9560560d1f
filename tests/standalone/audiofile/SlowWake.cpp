// Interposes sem_post in the test executable: on a thread that asks for it,
// each post returns only after a pause, so whatever the poster does next
// happens after the woken thread has had its time.
#include "SlowWake.h"

#include <dlfcn.h>
#include <semaphore.h>
#include <unistd.h>

namespace {
thread_local int t_pauseMs = 0;
}

namespace slowwake {
void pauseAfterPosts(int ms) {
    t_pauseMs = ms;
}
} // namespace slowwake

extern "C" int sem_post(sem_t* sem) {
    using Post = int (*)(sem_t*);
    static const Post real = reinterpret_cast<Post>(dlsym(RTLD_NEXT, "sem_post"));
    const int result = real(sem);
    if (t_pauseMs > 0) usleep(static_cast<useconds_t>(t_pauseMs) * 1000);
    return result;
}
