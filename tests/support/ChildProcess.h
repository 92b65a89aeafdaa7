#pragma once
// Runs a test body in a forked process of its own, for bodies that end a process when they fail
// (a fault the guard let through) or change process-wide signal state.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace testsupport {

// How a child ended, from its wait status: "exit N", "killed by <signal>" (else "status N").
inline std::string endOf(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Runs `body` in a child with SIGBUS at the default action (a sanitizer puts a handler of its own
// there), its return value the child's exit status; returns how the child ended (endOf), or "fork
// failed" / "wait failed".
template <typename Body>
std::string runInChild(Body body) {
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        signal(SIGBUS, SIG_DFL);
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return "wait failed";
    return endOf(status);
}

} // namespace testsupport
