#include "cli/LogoutCommand.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/ItemLifecycle.h"
#include "cli/ExitCodes.h"
#include "platform/InstanceLock.h"
#include "platform/Registry.h"

int Logout() {
    // A running window or download run signed in with the stored pair would store it again at its
    // next sign-in; it signs out from its own window (or ends) instead.
    InstanceLock lock;
    switch (lock.Acquire()) {
        case InstanceLock::Result::First:
            break;
        case InstanceLock::Result::AlreadyRunning:
            PrintError("VelkDownloader is running; log out from its window, or quit it first");
            return kExitFailed;
        case InstanceLock::Result::Failed:
            PrintError(
                "Cannot tell whether VelkDownloader is already running, so nothing is changed: " +
                lock.Error());
            return kExitFailed;
    }
    std::error_code error;
    const std::filesystem::path file = Registry::DefaultPath();
    if (!std::filesystem::exists(file, error)) {
        std::printf("No sign-in is stored\n");
        return kExitDone;
    }
    const std::shared_ptr<Registry> registry = Registry::Open(file);
    if (!registry) {
        PrintError("cannot open the settings store " + file.string());
        return kExitFailed;
    }
    const ItemLifecycle::Credentials before = ItemLifecycle::ReadStoredCredentials(registry);
    const bool stored = !before.token.empty() || !before.secret.empty();
    if (!ItemLifecycle::ForgetStoredCredentials(registry)) {
        PrintError("cannot delete the stored sign-in from the settings store " + file.string());
        return kExitFailed;
    }
    std::printf("%s\n", stored ? "Logged out: the stored sign-in is deleted; the next run asks "
                                 "for the password"
                               : "No sign-in is stored");
    std::fflush(stdout);
    return kExitDone;
}
