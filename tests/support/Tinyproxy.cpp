#include "support/Tinyproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/FileFixtures.h"
#include "support/WaitFor.h"

extern char** environ;

namespace {

constexpr const char* kProgram = "/usr/bin/tinyproxy";

bool Accepts(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

uint16_t FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

Tinyproxy::Tinyproxy() : Tinyproxy(Options{}) {}

Tinyproxy::Tinyproxy(const Options& options) {
    if (access(kProgram, X_OK) != 0) {
        why_ = std::string(kProgram) + " is not installed (Debian package tinyproxy)";
        return;
    }
    // A port taken between the probe and tinyproxy's bind makes it fail; another one is tried.
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
        port_ = FreeLoopbackPort();
        const std::filesystem::path config = folder_.Path() / "tinyproxy.conf";
        std::ofstream out(config, std::ios::trunc);
        out << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 100\n"
            << "LogFile \"" << (folder_.Path() / "tinyproxy.log").string() << "\"\n"
            << "LogLevel Info\nAllow 127.0.0.1\n"
            << "PidFile \"" << (folder_.Path() / "tinyproxy.pid").string() << "\"\n";
        if (!options.user.empty()) {
            out << "BasicAuth " << options.user << " " << options.password << "\n";
        }
        out.close();
        const std::string configText = config.string();
        const std::string stderrPath = (folder_.Path() / "stderr.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        char* const argv[] = {const_cast<char*>(kProgram), const_cast<char*>("-d"),
                              const_cast<char*>("-c"), const_cast<char*>(configText.c_str()),
                              nullptr};
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, kProgram, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            why_ = "tinyproxy could not be started";
            return;
        }
        const bool up = WaitFor(
            [&] {
                int status = 0;
                return Accepts(port_) || waitpid(pid, &status, WNOHANG) == pid;
            },
            std::chrono::seconds(10));
        int status = 0;
        if (up && waitpid(pid, &status, WNOHANG) == 0 && Accepts(port_)) {
            pid_ = pid;
            why_.clear();
        } else {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            why_ = "tinyproxy did not start: " + ReadFile(folder_.Path() / "stderr.txt");
        }
    }
}

Tinyproxy::~Tinyproxy() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                     std::chrono::seconds(5))) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
}

std::string Tinyproxy::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string Tinyproxy::Log() const {
    std::error_code error;
    if (!std::filesystem::exists(folder_.Path() / "tinyproxy.log", error)) {
        return {};
    }
    return ReadFile(folder_.Path() / "tinyproxy.log");
}

int Tinyproxy::RequestsMatching(const std::string& needle) const {
    std::istringstream lines(Log());
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Request (file descriptor") != std::string::npos &&
            line.find(needle) != std::string::npos) {
            ++count;
        }
    }
    return count;
}
