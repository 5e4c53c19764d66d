// Runs a piece of a test in a child process whose system call filter
// refuses one call with an error, as container and sandbox filters refuse
// the calls they do not know (EPERM), or as a kernel without the call does
// (ENOSYS).
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <string>

#include "child_process.h"

namespace halvard::testing {

#if defined(__x86_64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "the filter needs this machine's audit architecture"
#endif

// Installs a filter on the calling process: system call `number` fails with
// `error`, every other call goes through. FALSE when it could not be set.
inline bool RefuseSystemCall(long number, int error) {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) == 0;
}

// Runs `body` (returning a std::string) in a child process in which system
// call `number` fails with `error`, and gives back what it returned; "no
// child" or "no filter" when that failed.
template <class Body>
std::string WithCallRefused(long number, int error, Body body) {
    return InChildTelling(
        [&]() -> std::string { return RefuseSystemCall(number, error) ? body() : "no filter"; });
}

}  // namespace halvard::testing
