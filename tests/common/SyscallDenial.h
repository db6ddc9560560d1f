// Makes chosen system calls fail with a chosen error number in the calling
// process through a seccomp filter. The filter can never be removed: call it
// only in a forked test child.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

struct DeniedCall {
    long number;               // __NR_...
    int error;                 // errno the call returns
    bool onlyWithThirdArgument = false; // deny only when argument 2 is non-zero
    bool trap = false;          // SIGSYS instead of the error: the handler answers
};

inline bool denySyscalls(const std::vector<DeniedCall>& calls) {
    constexpr uint32_t kNr = offsetof(seccomp_data, nr);
    constexpr uint32_t kArg2Low = offsetof(seccomp_data, args) + 2 * sizeof(uint64_t);
    constexpr uint32_t kArg2High = kArg2Low + sizeof(uint32_t);
    std::vector<sock_filter> program;
    for (const DeniedCall& call : calls) {
        const uint32_t deny =
            call.trap ? SECCOMP_RET_TRAP : SECCOMP_RET_ERRNO | (static_cast<uint32_t>(call.error) & SECCOMP_RET_DATA);
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNr));
        if (call.onlyWithThirdArgument) {
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call.number), 0, 6));
            program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArg2Low));
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2));
            program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArg2High));
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0));
            program.push_back(BPF_STMT(BPF_RET | BPF_K, deny));
            program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        } else {
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call.number), 0, 1));
            program.push_back(BPF_STMT(BPF_RET | BPF_K, deny));
        }
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Every later call of number runs handler on SIGSYS instead; the handler
// sets the call's answer (in the saved registers). Only in a forked test child.
inline bool trapSyscall(long number, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    return sigaction(SIGSYS, &action, nullptr) == 0 && denySyscalls({{number, 0, false, true}});
}

} // namespace testsupport
