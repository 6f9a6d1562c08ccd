#include "cli/SecretInput.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "core/ProxyServer.h"

namespace {

// A password is a line someone typed; more than this is not one, and is not kept growing.
constexpr size_t kMaxLineLength = 4096;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

volatile sig_atomic_t gCaughtSignal = 0;

void CatchSignal(int signal) {
    gCaughtSignal = signal;
}

// Echo off on the terminal of `fd` for the object's life, with the stop signals caught meanwhile.
// The signals stay blocked except while Wait() waits, so none slips in between a check and the
// wait.
class QuietTerminal {
public:
    explicit QuietTerminal(int fd) : fd_(fd) {
        sigset_t stops;
        sigemptyset(&stops);
        for (const int signal : kStopSignals) {
            sigaddset(&stops, signal);
        }
        pthread_sigmask(SIG_BLOCK, &stops, &savedMask_);
        waitMask_ = savedMask_;
        struct sigaction catcher {};
        catcher.sa_handler = &CatchSignal;
        sigemptyset(&catcher.sa_mask);
        catcher.sa_flags = 0;  // no SA_RESTART: the wait must end when a signal comes
        for (size_t i = 0; i < std::size(kStopSignals); ++i) {
            sigaction(kStopSignals[i], &catcher, &savedActions_[i]);
            sigdelset(&waitMask_, kStopSignals[i]);
        }
        gCaughtSignal = 0;
        quiet_ = tcgetattr(fd_, &saved_) == 0 && Silence();
    }

    ~QuietTerminal() {
        Restore();
        for (size_t i = 0; i < std::size(kStopSignals); ++i) {
            sigaction(kStopSignals[i], &savedActions_[i], nullptr);
        }
        pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
    }

    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

    // Waits until the terminal has input (true) or a stop signal came (false). Ctrl-Z stops the
    // program with the terminal restored, and turns echo off again when it continues.
    bool Wait(const std::string& prompt) {
        for (;;) {
            pollfd poll{fd_, POLLIN, 0};
            if (ppoll(&poll, 1, nullptr, &waitMask_) > 0) {
                return true;
            }
            if (errno != EINTR) {
                return true;  // the read that follows tells what is wrong
            }
            const int signal = gCaughtSignal;
            gCaughtSignal = 0;
            if (signal == SIGTSTP) {
                Restore();
                std::fputc('\n', stderr);
                raise(SIGSTOP);
                // Continued (fg): without echo again, then the prompt again.
                quiet_ = Silence();
                std::fputs(prompt.c_str(), stderr);
                std::fflush(stderr);
            } else if (signal != 0) {
                return false;
            }
        }
    }

private:
    bool Silence() const {
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // The line break the user types still shows, so what follows starts on a line of its own.
        quiet.c_lflag |= ECHONL;
        return tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }

    void Restore() {
        if (quiet_) {
            tcsetattr(fd_, TCSANOW, &saved_);
            quiet_ = false;
        }
    }

    int fd_;
    termios saved_{};
    bool quiet_ = false;
    sigset_t savedMask_{};
    sigset_t waitMask_{};
    struct sigaction savedActions_[std::size(kStopSignals)]{};
};

// One byte of `fd`: 1 read, 0 at the end of input, -1 on an error other than an interruption.
ssize_t ReadByte(int fd, char& c) {
    ssize_t n = 0;
    do {
        n = read(fd, &c, 1);
    } while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

SecretLine ReadSecretLine(const std::string& prompt) {
    // Byte by byte straight from the descriptor: nothing past the line is taken, so the next
    // line (the proxy's password after the sign-in's) is still there for its own read.
    const int fd = STDIN_FILENO;
    SecretLine result;
    std::string line;
    bool ended = false;
    // Reads up to the line break; false when the input ended before any character.
    const auto readLine = [&](const auto& waitForInput) {
        for (;;) {
            if (!waitForInput()) {
                result.interrupted = true;
                return;
            }
            char c = 0;
            if (ReadByte(fd, c) <= 0) {
                ended = line.empty();
                return;
            }
            if (c == '\n') {
                return;
            }
            if (line.size() < kMaxLineLength) {
                line += c;
            }
        }
    };
    if (isatty(fd) != 0) {
        // Echo goes off first (discarding what was typed ahead of it), then the prompt asks: a
        // line typed after the prompt is never thrown away.
        QuietTerminal terminal(fd);
        std::fputs(prompt.c_str(), stderr);
        std::fflush(stderr);
        readLine([&] { return terminal.Wait(prompt); });
    } else {
        readLine([] { return true; });
    }
    if (result.interrupted) {
        // The user's ^C showed no line break: the shell's prompt gets a line of its own.
        std::fputc('\n', stderr);
    }
    if (result.interrupted || ended) {
        std::fill(line.begin(), line.end(), '\0');
        return result;
    }
    // A file written on another system may end its lines with CR LF.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    result.text = std::move(line);
    return result;
}

void HideSecretArguments(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view option = argv[i];
        char* value = argv[i + 1];
        if (option == "--password") {
            std::memset(value, 'x', std::strlen(value));
        } else if (option == "--proxy") {
            const std::string_view address = value;
            const std::string_view login = ProxyLoginOf(address);
            const size_t colon = login.find(':');
            if (colon != std::string_view::npos) {
                const size_t start = static_cast<size_t>(login.data() - address.data()) + colon + 1;
                std::memset(value + start, 'x', login.size() - colon - 1);
            }
        }
    }
}
