// The password typed on a terminal: velkdownloader-cli runs on a pseudo-terminal of the test's
// own, as on a user's terminal (its own session, the terminal its controlling one), and the test
// types into it as a user would, Ctrl-C and Ctrl-Z included. What the terminal showed is read
// from its master side; whether echo is on is read from its slave side after each step.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FileFixtures.h"
#include "support/TempHome.h"
#include "support/TestStore.h"
#include "support/WaitFor.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// The program on a pseudo-terminal: standard input, output and error are the terminal.
class TerminalRun {
public:
    explicit TerminalRun(const std::vector<std::string>& args) {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
            return;
        }
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        std::vector<std::string> argv = {VELK_CLI_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (std::string& arg : argv) {
            pointers.push_back(arg.data());
        }
        pointers.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, STDIN_FILENO);
            dup2(slave_, STDOUT_FILENO);
            dup2(slave_, STDERR_FILENO);
            close(master_);
            close(slave_);
            execv(pointers[0], pointers.data());
            _exit(127);
        }
    }

    ~TerminalRun() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(slave_);
    }

    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // Whether the terminal showed `text` (since it started) within the limit.
    bool Shows(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
        return WaitFor(
            [&] {
                Drain();
                return shown_.find(text) != std::string::npos;
            },
            limit);
    }

    void Type(const std::string& keys) const {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    bool EchoOn() const {
        termios settings{};
        return tcgetattr(slave_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    }

    // Whether the program stopped (Ctrl-Z) within the limit.
    bool Stopped(std::chrono::seconds limit = std::chrono::seconds(20)) {
        return WaitFor(
            [&] {
                int status = 0;
                return waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_ && WIFSTOPPED(status);
            },
            limit);
    }

    // The exit code, 128 + the signal that ended it, or -1 when it did not end within the limit.
    int Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        int status = 0;
        const bool ended = WaitFor(
            [&] {
                Drain();
                return waitpid(pid_, &status, WNOHANG) == pid_;
            },
            limit);
        if (!ended) {
            return -1;
        }
        exited_ = true;
        Drain();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string& Shown() {
        Drain();
        return shown_;
    }

private:
    void Drain() {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(master_, buffer, sizeof buffer)) > 0) {
            shown_.append(buffer, static_cast<size_t>(n));
        }
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    std::string shown_;
};

class PasswordTerminalTest : public ::testing::Test {
protected:
    PasswordTerminalTest() { store_.UseInEnvironment(); }

    std::vector<std::string> Args(const std::string& game, std::vector<std::string> extra) const {
        std::vector<std::string> args = {"--email", TestStore::DemoEmail(), "--folder",
                                         (home_.Root() / "downloads").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("velkdownloader://" + game);
        return args;
    }

    TempHome home_;
    TestStore store_;
};

// Every way out of the prompt gives the terminal its echo back: the user's Ctrl-C, a SIGTERM,
// the end of input (Ctrl-D), and Ctrl-Z (while stopped, then Ctrl-C after it continues).
TEST_F(PasswordTerminalTest, EveryWayOutOfThePromptRestoresEcho) {
    struct Case {
        const char* label;
        std::vector<std::string> extra;
        const char* prompt;
        int code;
    };
    const Case cases[] = {
        {"Ctrl-C", {}, "Password for", kExitInterrupted},
        {"SIGTERM", {}, "Password for", kExitInterrupted},
        {"Ctrl-D", {}, "Password for", kExitUsage},
        {"Ctrl-Z, then Ctrl-C", {}, "Password for", kExitInterrupted},
        {"Ctrl-C with --password-stdin", {"--password-stdin"}, "Password for", kExitInterrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TerminalRun run(Args("never", c.extra));
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(run.Shows(c.prompt)) << run.Shown();
        EXPECT_FALSE(run.EchoOn());
        const std::string label = c.label;
        if (label == "SIGTERM") {
            kill(run.Pid(), SIGTERM);
        } else if (label == "Ctrl-D") {
            run.Type("\x04");
        } else if (label == "Ctrl-Z, then Ctrl-C") {
            run.Type("\x1a");
            ASSERT_TRUE(run.Stopped()) << run.Shown();
            EXPECT_TRUE(run.EchoOn());
            const size_t prompts = run.Shown().size();
            kill(run.Pid(), SIGCONT);
            // The prompt again, once echo is off again.
            ASSERT_TRUE(WaitFor([&] {
                return run.Shown().find("Password for", prompts) != std::string::npos;
            })) << run.Shown();
            EXPECT_FALSE(run.EchoOn());
            run.Type("\x03");
        } else {
            run.Type("\x03");
        }
        EXPECT_EQ(run.Wait(), c.code) << run.Shown();
        EXPECT_TRUE(run.EchoOn()) << run.Shown();
    }
}

// A password typed at the prompt, or as --password-stdin's line on a terminal, is never shown,
// and the run signs in with it and goes on with echo back on.
TEST_F(PasswordTerminalTest, ATypedPasswordIsNotShown) {
    int number = 0;
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--password-stdin"}}) {
        SCOPED_TRACE(extra.empty() ? "prompt" : "--password-stdin");
        const std::string game = "typed-" + std::to_string(++number);
        store_.AddGame(R"({"name":")" + game + R"(","title":"Typed","owned":true,"files":[)" +
                       R"({"id":0,"path":")" + game + R"(/part0.bin","size":70000,"seed":")" +
                       game + R"(/0","chunk_size":65536,"timestamp":"1714557700"}]})");
        TerminalRun run(Args(game, extra));
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(run.Shows("Password for " + TestStore::DemoEmail() + ": ")) << run.Shown();
        run.Type(TestStore::DemoPassword() + "\n");
        EXPECT_EQ(run.Wait(), 0) << run.Shown();
        EXPECT_NE(run.Shown().find("Signed in as"), std::string::npos) << run.Shown();
        EXPECT_EQ(run.Shown().find(TestStore::DemoPassword()), std::string::npos) << run.Shown();
        EXPECT_TRUE(run.EchoOn());
    }
}

// While it asks for the password (its memory about to hold it) the program runs with no core
// size left, unless VELKDOWNLOADER_CORE_DUMPS=1 asks for core dumps; what the test process allows
// is what the program inherits.
TEST_F(PasswordTerminalTest, ThePasswordCanNotEndUpInACoreFile) {
    rlimit allowed{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &allowed), 0);
    if (allowed.rlim_max == 0) {
        GTEST_SKIP() << "core dumps are off for the tests already (hard limit 0)";
    }
    const rlimit before = allowed;
    allowed.rlim_cur = std::min<rlim_t>(allowed.rlim_max, 1 << 20);
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &allowed), 0);
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "VELKDOWNLOADER_CORE_DUMPS=1" : "by default");
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        const std::string sanitizerWas = sanitizer ? sanitizer : "";
        if (asked) {
            setenv("VELKDOWNLOADER_CORE_DUMPS", "1", 1);
            // AddressSanitizer turns core dumps off on its own unless told otherwise.
            setenv("ASAN_OPTIONS", (sanitizerWas + ":disable_coredump=0").c_str(), 1);
        } else {
            unsetenv("VELKDOWNLOADER_CORE_DUMPS");
        }
        TerminalRun run(Args("never", {}));
        unsetenv("VELKDOWNLOADER_CORE_DUMPS");
        if (sanitizer) {
            setenv("ASAN_OPTIONS", sanitizerWas.c_str(), 1);
        } else {
            unsetenv("ASAN_OPTIONS");
        }
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(run.Shows("Password for")) << run.Shown();
        // "Max core file size  <soft>  <hard>  bytes"
        std::string limits = ReadFile("/proc/" + std::to_string(run.Pid()) + "/limits");
        const size_t line = limits.find("Max core file size");
        ASSERT_NE(line, std::string::npos) << limits;
        limits = limits.substr(line + std::string("Max core file size").size());
        const unsigned long long soft = std::strtoull(limits.c_str(), nullptr, 10);
        EXPECT_EQ(soft, asked ? allowed.rlim_cur : 0u) << limits;
        run.Type("\x03");
        EXPECT_EQ(run.Wait(), kExitInterrupted) << run.Shown();
    }
    setrlimit(RLIMIT_CORE, &before);
}

}  // namespace
