/*
 * Runs Xvfb as a child process and learns its display number through a pipe. start forks, and the
 * child execs Xvfb with -displayfd naming the pipe's write end while the parent reads digits up to
 * a newline. stop sends SIGTERM and waits for the child, and the destructor calls it, so a started
 * server ends with its owner. display() stays empty until start succeeds.
 */
#pragma once
// Starts a private Xvfb server for a test and stops it again.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tvtest {

class XvfbServer {
public:
    // Starts Xvfb with extra arguments; false when it is missing or does not come up.
    bool start(const std::vector<std::string>& extraArgs = {}) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        // The child inherits both pipe ends; it keeps only fds[1], whose number it passes to Xvfb
        // as the -displayfd argument.
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::close(fds[0]);
            const int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0) { ::dup2(devnull, 1); ::dup2(devnull, 2); }
            std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                             "1024x768x24", "-nolisten", "tcp"};
            args.insert(args.end(), extraArgs.begin(), extraArgs.end());
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("Xvfb", argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        // Each wait gives up after 10 s without data. A newline, end of file (also when exec
        // failed and the child exited with 127) or a failed read ends the number.
        while (::poll(&p, 1, 10000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        // No digits means Xvfb did not come up, so stop ends and reaps the child before reporting
        // failure.
        if (number.empty()) { stop(); return false; }
        display_ = ":" + number;
        return true;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        // Resetting to -1 makes a later stop, such as the destructor's, do nothing.
        pid_ = -1;
    }

    ~XvfbServer() { stop(); }

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace tvtest
