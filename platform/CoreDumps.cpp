#include "platform/CoreDumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

std::string KeepSecretsOutOfCoreDumps() {
    const char* wanted = std::getenv("VELKDOWNLOADER_CORE_DUMPS");
    if (wanted != nullptr && std::string_view(wanted) == "1") {
        return "Core dumps are left on (VELKDOWNLOADER_CORE_DUMPS=1): a core file may hold the "
               "sign-in token and passwords.";
    }
    std::string problems;
    // The limit alone does not stop a crash reporter that core_pattern pipes to, and the flag
    // alone leaves a core file possible where fs.suid_dumpable is 2: both, then.
    // Only the soft limit: a program started from here (an installer) may raise it again for
    // itself, and its own memory holds nothing of ours after exec.
    rlimit limit{};
    if (getrlimit(RLIMIT_CORE, &limit) != 0) {
        limit.rlim_max = RLIM_INFINITY;
    }
    limit.rlim_cur = 0;
    if (setrlimit(RLIMIT_CORE, &limit) != 0) {
        problems += std::string(" the core size limit can't be set (") + std::strerror(errno) + ")";
    }
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        problems +=
            std::string(" the process can't be marked not dumpable (") + std::strerror(errno) + ")";
    }
    if (!problems.empty()) {
        return "Core dumps may stay on:" + problems;
    }
    return {};
}
