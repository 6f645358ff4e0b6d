#pragma once

// The engine binary as a child process with pipes on all three standard streams, driven line by
// line as a GUI would drive it. Every wait has a time-out, and no wait sleeps: each one polls the
// pipes until the awaited line or the end of the output arrives.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <regex.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace vexmir {

// Long enough for a sanitizer build on a loaded machine; a hang still ends the test.
inline constexpr int ENGINE_TIMEOUT_MS = 60000;

class EngineProcess {
  public:
    // Starts the engine; each element of args is one command-line argument.
    explicit EngineProcess(const std::vector<std::string>& args = {}) {
        // A write to an engine that has died must fail with EPIPE, not end the test binary.
        signal(SIGPIPE, SIG_IGN);
        std::vector<std::string> words{VEXMIR_BINARY};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);

        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
            ADD_FAILURE() << "cannot create the engine's pipes";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec: the test binary may run threads.
            signal(SIGPIPE, SIG_DFL);
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                close(fd);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        fcntl(in_, F_SETFL, O_NONBLOCK);
        if (pid_ < 0) {
            ADD_FAILURE() << "cannot start " << VEXMIR_BINARY;
            close_all();
        }
    }

    ~EngineProcess() { finish(); }
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    // Sends one line. The output is read while writing, so a long input cannot block against an
    // engine that waits for its own full output pipe to drain.
    void send(const std::string& line) { send_raw(line + "\n"); }

    // Sends text exactly as given.
    void send_raw(const std::string& text) {
        pending_ += text;
        pump(deadline(ENGINE_TIMEOUT_MS), [this] { return pending_.empty(); });
        if (!pending_.empty()) {
            ADD_FAILURE() << "the engine did not read its input in time";
            pending_.clear();
        }
    }

    // Waits for a line of standard output in which pattern (a POSIX extended regular expression) is
    // found. Returns the output from the end of the previous wait up to and including that line. A
    // time-out or the end of the output first is a test failure; then what came is returned with
    // "<timeout>" or "<eof>" appended.
    std::string wait_for(const std::string& pattern, int timeoutMs = ENGINE_TIMEOUT_MS) {
        regex_t re;
        if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
            ADD_FAILURE() << "bad pattern \"" << pattern << "\"";
            return "<bad pattern>\n";
        }
        std::size_t matchEnd = std::string::npos;
        auto found = [&] {
            for (std::size_t nl; (nl = outText_.find('\n', scanned_)) != std::string::npos;) {
                const std::string line = outText_.substr(scanned_, nl - scanned_);
                scanned_ = nl + 1;
                if (regexec(&re, line.c_str(), 0, nullptr, 0) == 0) {
                    matchEnd = scanned_;
                    return true;
                }
            }
            return false;
        };
        const bool ok = pump(deadline(timeoutMs), found);
        regfree(&re);
        // Standard error written before the awaited line is in its pipe by now: collect it too.
        pump(Clock::now(), [] { return false; });
        std::string got = outText_.substr(returned_, (ok ? matchEnd : outText_.size()) - returned_);
        returned_ = scanned_ = ok ? matchEnd : outText_.size();
        if (!ok) {
            const char* why = out_ < 0 ? "<eof>\n" : "<timeout>\n";
            ADD_FAILURE() << "no output line matching \"" << pattern << "\": " << why << got;
            got += why;
        }
        return got;
    }

    // Closes the engine's input, which ends it as "quit" does, reads both streams to their end and
    // returns the exit status. An engine that is still running after timeoutMs is killed (a test
    // failure); a signal gives -1. Later calls return the same status.
    int finish(int timeoutMs = ENGINE_TIMEOUT_MS) {
        if (pid_ <= 0)
            return status_;
        if (in_ >= 0) {
            pump(deadline(timeoutMs), [this] { return pending_.empty(); });
            close(in_);
            in_ = -1;
        }
        if (!pump(deadline(timeoutMs), [] { return false; }) && (out_ >= 0 || err_ >= 0)) {
            ADD_FAILURE() << "the engine did not end within " << timeoutMs << " ms of its input closing";
            kill(pid_, SIGKILL);
        }
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
        close_all();
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

    // Everything the engine has written so far to standard output and standard error.
    const std::string& out() const { return outText_; }
    const std::string& err() const { return errText_; }

  private:
    using Clock = std::chrono::steady_clock;

    static Clock::time_point deadline(int timeoutMs) {
        return Clock::now() + std::chrono::milliseconds(timeoutMs);
    }

    // Moves data between the pipes until done() holds (true), both output streams have ended or
    // the deadline passes (false).
    template <class Done>
    bool pump(Clock::time_point until, Done done) {
        while (!done()) {
            if (out_ < 0 && err_ < 0)
                return false;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {pending_.empty() ? -1 : in_, POLLOUT, 0}};
            const int ready = poll(fds, 3, left > 0 ? int(left) : 0);
            if (ready < 0 && errno != EINTR)
                return false;
            if (ready <= 0 && left <= 0)
                return false;
            char buf[65536];
            for (int k = 0; k < 2; ++k) {
                int& fd = k == 0 ? out_ : err_;
                if (fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0)
                    (k == 0 ? outText_ : errText_).append(buf, std::size_t(n));
                else if (n == 0 || errno != EINTR) {
                    close(fd);
                    fd = -1;
                }
            }
            if (in_ >= 0 && !pending_.empty() && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
                const ssize_t n = write(in_, pending_.data(), pending_.size());
                if (n > 0)
                    pending_.erase(0, std::size_t(n));
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    pending_.clear(); // the engine closed its input: it has ended, which the caller sees
            }
        }
        return true;
    }

    void close_all() {
        for (int* fd : {&in_, &out_, &err_})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
    }

    pid_t pid_ = 0;
    int in_ = -1, out_ = -1, err_ = -1;
    int status_ = -1;
    std::string pending_, outText_, errText_;
    std::size_t scanned_ = 0, returned_ = 0; // output searched for lines, output handed to a wait
};

struct EngineRun {
    std::string out, err;
    int status = -1;
};

// Runs the engine with the given arguments on the whole of input, then on the end of input.
inline EngineRun run_engine(const std::string& input, const std::vector<std::string>& args = {}) {
    EngineProcess engine(args);
    if (!input.empty())
        engine.send_raw(input);
    EngineRun r;
    r.status = engine.finish();
    r.out = engine.out();
    r.err = engine.err();
    return r;
}

} // namespace vexmir
