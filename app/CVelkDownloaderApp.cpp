#include "app/CVelkDownloaderApp.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "app/HandOffAnswer.h"
#include "core/DebugFlags.h"
#include "core/DebugPrintf.h"
#include "core/NormalisePath.h"
#include "core/TextUtil.h"
#include "core/WideFormat.h"
#include "platform/DesktopEntries.h"
#include "platform/KnownFolders.h"
#include "platform/PrivateFolder.h"
#include "platform/ProgramPath.h"

namespace fs = std::filesystem;

namespace {

// The stored folder is read into a buffer of 520 bytes: a longer value does not fit and counts
// as absent.
constexpr size_t kMaxStoredFolderLength = 260;
constexpr int32_t kDefaultConnections = 6;
constexpr uint32_t kMaxConnections = 20;

std::u16string ToWide(const fs::path& path) {
    return Utf8ToWide(path.string());
}

// Creates the folder with any missing parents: on a fresh account even ~/.local/share or the
// documents folder may not exist yet.
void CreateFolder(const std::u16string& folder) {
    const fs::path path(WideToUtf8(folder));
    std::error_code error;
    fs::create_directories(path, error);
    if (!fs::is_directory(path, error)) {
        throw FolderException(folder);
    }
}

// Makes `folder` private to the user (platform/PrivateFolder.h) and says in the log what was
// changed or could not be; false when it could not be had at all.
bool MakeOwnFolderPrivate(const fs::path& folder) {
    const PrivateFolderResult result = MakePrivateFolder(folder);
    switch (result.outcome) {
        case PrivateFolderResult::Outcome::Private:
            return true;
        case PrivateFolderResult::Outcome::Tightened: {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%03o",
                          static_cast<unsigned>(result.previousMode & 0777));
            Logger().Log(
                u"The folder %s was open to other users (mode %s); only its owner may use it now.",
                ToWide(folder), Utf8ToWide(mode));
            return true;
        }
        case PrivateFolderResult::Outcome::NotOurs:
            Logger().Warning(
                u"The folder %s belongs to another user and other users may use it; "
                u"its permissions are left as they are.",
                ToWide(folder));
            return true;
        case PrivateFolderResult::Outcome::Failed:
            Logger().Warning(u"Cannot make the folder %s private to its user: %s", ToWide(folder),
                             Utf8ToWide(result.error));
            return false;
    }
    return false;
}

}  // namespace

std::u16string FolderException::Message() const {
    return FormatWide(format, path);
}

CVelkDownloaderApp::CVelkDownloaderApp(StartupUi& ui, Options options)
    : ui_(ui), options_(std::move(options)) {}

CVelkDownloaderApp::~CVelkDownloaderApp() {
    Shutdown();
}

std::u16string CVelkDownloaderApp::DefaultDataFolder() {
    return NormaliseFolder(ToWide(DataHomeFolder()) + u"/VelkDownloader/");
}

StartupOutcome CVelkDownloaderApp::InitInstance() {
    // Whether this process may write is settled before the settings store is opened for writing
    // or any folder is made: a second start writes nothing, it only hands over or refuses.
    switch (AcquireOrHandOver()) {
        case InstanceLock::Result::First:
            break;
        case InstanceLock::Result::AlreadyRunning:
            if (instanceLock_.HeldByEarlierVersion()) {
                return FailStart(
                    u"An earlier version of VelkDownloader is still running (it holds " +
                    ToWide(InstanceLock::RuntimeFolderPath()) +
                    u") and can't take over from this one; quit it, then start "
                    u"again.");
            }
            return FinishSecondInstance();
        case InstanceLock::Result::Failed:
            // Never silently: without a word the user can't tell why nothing started.
            return FailStart(
                u"Cannot tell whether VelkDownloader is already running, so it does not start: " +
                Utf8ToWide(instanceLock_.Error()));
    }
    if (!instanceLock_.Warning().empty()) {
        Logger().Warning(u"The settings folder can't hold the instance lock: %s",
                         Utf8ToWide(instanceLock_.Warning()));
    }

    registry_ = options_.registry ? options_.registry : Registry::Open(Registry::DefaultPath());
    if (registry_) {
        settingsKey_ = RegistryKey::Create(registry_, kSettingsKeyPath);
    } else {
        // The file is left as it is (it may be rescued by hand); this run keeps nothing.
        Logger().Error(
            u"Cannot open the settings store %s: it is damaged, not a database, locked by "
            u"another program or its disk is full. Settings and downloads are not kept this time.",
            ToWide(Registry::DefaultPath()));
    }
    ReadDownloadFolderSetting();
    SetDebugFlags(settingsKey_ ? settingsKey_->QueryDword(u"Debug").value_or(0) : 0);

    try {
        if (GetDownloadFolder().empty()) {
            const std::u16string folder =
                NormaliseFolder(ToWide(DocumentsFolder()) + u"/Velkora Downloads/");
            CreateFolder(folder);
            std::lock_guard lock(folderLock_);
            downloadFolder_ = folder;
        }
        const std::u16string data = DefaultDataFolder();
        // The data folder and the settings store's list the user's games and hold the sign-in:
        // nobody else may look in (the downloads folder is the user's to share, and stays as it
        // is).
        if (!MakeOwnFolderPrivate(fs::path(WideToUtf8(data)).parent_path())) {
            throw FolderException(data);
        }
        MakeOwnFolderPrivate(Registry::DefaultPath().parent_path());
        std::lock_guard lock(folderLock_);
        dataFolder_ = data;
    } catch (const FolderException& failure) {
        instanceLock_.Release();  // a start that ends holds nothing
        ui_.ShowError(failure.Message());
        return StartupOutcome::Failed;
    }

    handOff_ = HandOffReceiver::Create();
    if (!handOff_) {
        // The window runs without it; later starts then report that they can't reach us.
        Logger().Warning(u"Could not create the interprocess hand-off objects.");
    } else if (handOff_->Names() != HandOffNames::Usual()) {
        Logger().Warning(
            u"The usual interprocess hand-off names are held by someone else; using %s instead.",
            Utf8ToWide(handOff_->Names().token));
    }
    if (options_.desktopEntries) {
        UpdateDesktopEntries();
    }
    if (concurrentConnections_.load() == -1) {
        LoadTransferSettings();
    }
    return StartupOutcome::RunWindow;
}

void CVelkDownloaderApp::UpdateDesktopEntries() {
    const fs::path program = ProgramPath();
    // Best effort: a desktop without these files still runs the program.
    const UrlHandlerRegistration handler = RegisterUrlHandler(program);
    for (const fs::path& removed : handler.removed) {
        Logger().Log(u"Removed the URL handler entry %s written by an earlier run",
                     ToWide(removed));
    }
    if (!handler.ok) {
        Logger().Warning(u"Could not update the velkdownloader:// handler for %s", ToWide(program));
    }
    if (MendRunAtStartup(program)) {
        Logger().Log(u"The autostart entry named a program that is gone; it now starts %s",
                     ToWide(program));
    }
}

StartupOutcome CVelkDownloaderApp::FailStart(const std::u16string& text) {
    Logger().Error(u"%s", text);
    ui_.ShowError(text);
    return StartupOutcome::Failed;
}

InstanceLock::Result CVelkDownloaderApp::AcquireOrHandOver() {
    // The holder of the lock may have no hand-off objects for a moment: a first instance between
    // taking the lock and making them, or a short command (velkdownloader-cli remove) that holds
    // the lock and never makes them. Rather than fail at once, this start tries again for a
    // while: it hands its command line over once the objects are there, or becomes the first
    // instance once the lock is free.
    const auto deadline = std::chrono::steady_clock::now() + options_.lockHolderWait;
    for (;;) {
        const InstanceLock::Result acquired = instanceLock_.Acquire();
        if (acquired != InstanceLock::Result::AlreadyRunning ||
            instanceLock_.HeldByEarlierVersion()) {
            return acquired;  // an earlier version listens under other names
        }
        // Handed over only once the running instance says that it took it.
        const HandOffReply reply = SendHandOffForAnswer(options_.commandLine, options_.handOffWait,
                                                        options_.handOffAnswerWait);
        lastSend_ = reply.result;
        lastAnswer_ = reply.answer;
        if (lastSend_ != HandOffSendResult::NoToken ||
            std::chrono::steady_clock::now() >= deadline) {
            return acquired;
        }
        std::this_thread::sleep_for(kLockHolderPoll);
    }
}

StartupOutcome CVelkDownloaderApp::FinishSecondInstance() {
    std::u16string error = HandOffErrorText(lastSend_);
    if (error.empty() && lastAnswer_ == static_cast<uint32_t>(HandOffAnswer::Quitting)) {
        error =
            u"VelkDownloader is quitting and did not take the link over; try again once it "
            u"has ended.";
    }
    if (!error.empty()) {
        Logger().Warning(u"%s", error);
        ui_.ShowError(error);
        return StartupOutcome::Failed;
    }
    return StartupOutcome::SecondInstance;
}

void CVelkDownloaderApp::Shutdown() {
    handOff_.reset();
    instanceLock_.Release();
}

int CVelkDownloaderApp::ExitInstance() {
    Shutdown();
    settingsKey_.reset();
    return 0;
}

void CVelkDownloaderApp::ReadDownloadFolderSetting() {
    if (!settingsKey_) {
        return;
    }
    std::optional<std::u16string> stored = settingsKey_->QueryString(u"DownloadFolder");
    if (!stored || stored->size() > kMaxStoredFolderLength) {
        return;
    }
    // Read as a C string: an embedded zero ends it.
    stored->resize(std::min(stored->find(u'\0'), stored->size()));
    SetDownloadFolder(*stored, false);
}

bool CVelkDownloaderApp::SetDownloadFolder(const std::u16string& path, bool persist) {
    const std::u16string folder = NormaliseFolder(path);
    {
        std::lock_guard lock(folderLock_);
        downloadFolder_ = folder;
    }
    if (!persist) {
        return true;
    }
    return settingsKey_ && settingsKey_->SetString(u"DownloadFolder", folder);
}

std::u16string CVelkDownloaderApp::GetDownloadFolder() const {
    std::lock_guard lock(folderLock_);
    return downloadFolder_;
}

std::u16string CVelkDownloaderApp::GetDataFolder() const {
    std::lock_guard lock(folderLock_);
    return dataFolder_;
}

bool CVelkDownloaderApp::SetRunAtStartup(bool on) {
    return ::SetRunAtStartup(on, ProgramPath());
}

void CVelkDownloaderApp::LoadTransferSettings() {
    int32_t count = kDefaultConnections;
    // The value is taken out of the optional once: GCC 12 at -Os reports a false "may be used
    // uninitialized" for each dereference inside the conditional expression.
    if (const std::optional<uint32_t> stored =
            settingsKey_ ? settingsKey_->QueryDword(u"ConcurrentConnections") : std::nullopt) {
        const uint32_t value = stored.value();
        // Compared unsigned, so a negative value stored by hand also ends at the maximum.
        count = value == 0                ? 1
                : value > kMaxConnections ? static_cast<int32_t>(kMaxConnections)
                                          : static_cast<int32_t>(value);
    }
    concurrentConnections_.store(count);
    if (const std::optional<uint32_t> rate =
            settingsKey_ ? settingsKey_->QueryDword(u"MaxDownloadRate") : std::nullopt) {
        maxDownloadRate_.store(rate.value());
    }
    SetProxySettings(ReadProxySettings(settingsKey_ ? &*settingsKey_ : nullptr), false);
}

ProxySettings CVelkDownloaderApp::GetProxySettings() const {
    std::lock_guard lock(proxyLock_);
    return proxy_;
}

bool CVelkDownloaderApp::SetProxySettings(const ProxySettings& settings, bool persist) {
    if (!ProxySettingsUsable(settings)) {
        return false;
    }
    {
        std::lock_guard lock(proxyLock_);
        proxy_ = settings;
        SetCurlProxy(ToCurlProxy(settings));
    }
    if (!persist) {
        return true;
    }
    return settingsKey_ && WriteProxySettings(*settingsKey_, settings);
}

fs::path CVelkDownloaderApp::ProgramPath() const {
    return options_.programPath.empty() ? CurrentProgramPath() : options_.programPath;
}
