/*
 * Interposes fwrite and fclose for the test executable, and forwards each call to the next
 * definition that dlsym(RTLD_NEXT) finds. failFor stores one file's identity and one step in
 * shared globals. A call whose stream refers to that file, checked through fstat, and whose step
 * matches fails with ENOSPC. A watched write fails only while the file is longer than 44 bytes and
 * the position is inside its first 44 bytes. A watched close still closes the stream but reports
 * EOF.
 */
#include "FailingCloses.h"

#include "FileIdentity.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

std::atomic<failingcloses::Step> g_step{failingcloses::Step::None};
velkor::FileIdentity g_file;

bool watched(FILE* stream, failingcloses::Step step, struct stat* status) {
    return stream && g_step.load() == step && fstat(fileno(stream), status) == 0 &&
           velkor::fileIdentity(*status).sameFileAs(g_file);
}

template <class Call> Call next(const char* name) {
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

} // namespace

namespace failingcloses {

void failFor(const std::string& path, Step step) {
    // The step is cleared before g_file changes. watched tests the step before it reads g_file, so
    // calls made meanwhile pass straight through.
    g_step.store(Step::None);
    g_file = velkor::fileIdentityOf(path);
    g_step.store(step);
}

} // namespace failingcloses

extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    using Write = size_t (*)(const void*, size_t, size_t, FILE*);
    static const Write real = next<Write>("fwrite");
    struct stat status {};
    if (watched(stream, failingcloses::Step::HeaderRewrite, &status) && status.st_size > 44 && ftello(stream) < 44) {
        errno = ENOSPC;
        return 0;
    }
    return real(data, size, count, stream);
}

extern "C" int fclose(FILE* stream) {
    using Close = int (*)(FILE*);
    static const Close real = next<Close>("fclose");
    struct stat status {};
    if (!watched(stream, failingcloses::Step::Close, &status)) return real(stream);
    real(stream);
    errno = ENOSPC;
    return EOF;
}
