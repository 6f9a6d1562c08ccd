#include "support/TlsFront.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <stdexcept>

extern char** environ;

TlsFront::TlsFront(const std::string& caFile, uint16_t targetPort) {
    const std::filesystem::path folder = std::filesystem::path(caFile).parent_path();
    const std::string script = std::string(VELK_SOURCE_DIR) + "/tests/support/tls_front.py";
    const std::string cert = (folder / "server.pem").string();
    const std::string key = (folder / "server.key").string();
    const std::string port = std::to_string(targetPort);
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("TlsFront: no pipe");
    }
    UniqueFd childIn(in[0]);
    UniqueFd childOut(out[1]);
    UniqueFd readPort(out[0]);
    input_.Reset(in[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childIn.Get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childOut.Get(), STDOUT_FILENO);
    const char* const argv[] = {"python3",   script.c_str(), cert.c_str(),
                                key.c_str(), port.c_str(),   nullptr};
    const int spawned =
        posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    childIn.Reset();
    childOut.Reset();
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("TlsFront: python3 did not start");
    }
    std::string line;
    char c = 0;
    pollfd wait{readPort.Get(), POLLIN, 0};
    while (line.size() < 8 && poll(&wait, 1, 10000) == 1 && read(readPort.Get(), &c, 1) == 1 &&
           c != '\n') {
        line += c;
    }
    port_ = static_cast<uint16_t>(line.empty() ? 0 : std::stoi(line));
    if (port_ == 0) {
        input_.Reset();
        int status = 0;
        waitpid(pid_, &status, 0);
        throw std::runtime_error("TlsFront: no port from tls_front.py");
    }
}

TlsFront::~TlsFront() {
    input_.Reset();
    if (pid_ > 0) {
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}
