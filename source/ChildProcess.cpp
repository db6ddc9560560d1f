#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace velkor {

namespace {

std::vector<char*> pointersOf(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Replaces the calling (child) process; returns only by exiting.
[[noreturn]] void execChild(char* const* argv, char* const* envp) {
    execvpe(argv[0], argv, envp);
    _exit(-1);
}

// The last document opener started; its child is stopped when the next one
// replaces it or when the process ends.
struct Opener {
    int32_t pid = -1;
    int32_t noPipe = -1;
    std::string target;
    ~Opener() { stopDialogChild(pid, noPipe); }
};

std::unique_ptr<Opener>& openerHolder() {
    static std::unique_ptr<Opener> holder;
    return holder;
}

} // namespace

std::vector<std::string> childEnvironment() {
    static const char kStripped[] = "LD_LIBRARY_PATH=";
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, kStripped, sizeof kStripped - 1) == 0) continue;
        env.emplace_back(*entry);
    }
    return env;
}

bool startDialogChild(const std::vector<std::string>& args, int32_t& pid, int32_t& pipeFd) {
    if (args.empty()) return false;
    std::vector<std::string> argTexts = args;
    std::vector<char*> argv = pointersOf(argTexts);

    stopDialogChild(pid, pipeFd);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;

    std::vector<std::string> envTexts = childEnvironment();
    std::vector<char*> envp = pointersOf(envTexts);

    pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (child == 0) {
        // The pipe ends carry close-on-exec; only the copy on standard output survives.
        if (fds[1] == STDOUT_FILENO) {
            if (fcntl(STDOUT_FILENO, F_SETFD, 0) < 0) _exit(1);
        } else if (dup2(fds[1], STDOUT_FILENO) < 0) {
            _exit(1);
        }
        execChild(argv.data(), envp.data());
    }
    pid = child;
    close(fds[1]);
    pipeFd = fds[0];
    return true;
}

void stopDialogChild(int32_t& pid, int32_t& pipeFd) {
    if (pid > 0) {
        if (waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGTERM);
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    pid = -1;
    if (pipeFd >= 0) {
        close(pipeFd);
        pipeFd = -1;
    }
}

int pollDialogChild(int32_t& pid, int32_t& exitStatus) {
    if (pid <= 0) return 0;
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == 0) return 1;
    if (r == pid) {
        if (WIFSTOPPED(status)) return 1;
        if (WIFEXITED(status)) exitStatus = WEXITSTATUS(status);
    }
    // Reaped (or not ours any more): never signal this id again.
    pid = -1;
    return 0;
}

void openWithDefaultApplication(const std::string& target) {
    std::unique_ptr<Opener>& holder = openerHolder();
    holder.reset();
    holder = std::make_unique<Opener>();
    holder->target = target;

    std::vector<std::string> argTexts{"xdg-open", target};
    std::vector<char*> argv = pointersOf(argTexts);
    std::vector<std::string> envTexts = childEnvironment();
    std::vector<char*> envp = pointersOf(envTexts);

    pid_t child = fork();
    if (child == 0) execChild(argv.data(), envp.data());
    if (child > 0) holder->pid = child;
}

} // namespace velkor
