// The phases of one run of the headless front end; see cli/main.cpp for what the program does and
// its exit codes.
#include "cli/CliRun.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "api/ApiBaseUrl.h"
#include "app/CVelkDownloaderApp.h"
#include "app/CommandLine.h"
#include "app/HandOffAnswer.h"
#include "app/ProgramCore.h"
#include "cli/DownloadWatch.h"
#include "cli/ExitCodes.h"
#include "cli/GameReport.h"
#include "cli/JsonProgress.h"
#include "cli/ListCommand.h"
#include "cli/LogoutCommand.h"
#include "cli/RemoveCommand.h"
#include "cli/SecretInput.h"
#include "cli/TerminalRows.h"
#include "cli/TerminalUi.h"
#include "core/DebugPrintf.h"
#include "core/Deployment.h"
#include "core/EscapeControls.h"
#include "core/MessageQueue.h"
#include "core/TextUtil.h"
#include "engine/CurlProxy.h"

namespace {

// How long the store's site may stay silent before the user is told what we wait for.
constexpr std::chrono::seconds kOfflineNotice{5};
// How long a run keeps asking a store that does not answer the sign-in (busy, down, answering
// nonsense) before it gives up, unless --store-wait says otherwise. The sign-in's pauses grow as
// the engine's do (1, 2, 4, ... s): a minute is about six attempts, enough for a store that
// restarts or rate-limits for a moment, and a script is not held longer by one that is down.
constexpr uint32_t kStoreWaitSeconds = 60;
// How long a failing proxy is borne while nothing answers: past it the run ends with the proxy's
// failure instead of waiting for a network that is there. Long enough for a proxy that restarts.
constexpr std::chrono::seconds kProxyFailureLimit{5};

// A second instance: the first URL went with start-up's hand-off; the others follow one by one,
// each taking the token that the running instance returns. A game counts as handed over only
// once the running instance said that it took it.
int HandOver(const CVelkDownloaderApp& app, const CliOptions& options) {
    std::string line = "Handed over to the running instance:";
    bool anyTaken = false;
    int code = kExitDone;
    for (size_t i = 0; i < options.urls.size(); ++i) {
        HandOffReply reply{app.LastHandOffResult(), app.LastHandOffAnswer()};
        if (i > 0) {
            const char* const argv[] = {"velkdownloader-cli", options.urls[i].c_str()};
            reply = SendHandOffForAnswer(JoinCommandLine(argv), CVelkDownloaderApp::kHandOffWait,
                                         CVelkDownloaderApp::kHandOffAnswerWait);
        }
        const std::string game = EscapeControlsUtf8(WideToUtf8(options.games[i]));
        if (reply.result != HandOffSendResult::Delivered) {
            PrintError(game + ": " + WideToUtf8(HandOffErrorText(reply.result)));
            code = kExitFailed;
            continue;
        }
        const auto answer = static_cast<HandOffAnswer>(reply.answer);
        if (answer != HandOffAnswer::Taken) {
            std::u16string why = HandOffRefusalText(answer, options.games[i]);
            if (why.empty()) {
                why = u"the running instance did not take " + options.games[i];
            }
            PrintError(WideToUtf8(why));
            code = kExitFailed;
            continue;
        }
        // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict overlap in the
        // inlined `" " + string` form.
        line += ' ';
        line += game;
        anyTaken = true;
    }
    if (anyTaken) {
        // With --json standard output carries JSON only, and there is no result of ours to give.
        std::fprintf(options.json ? stderr : stdout, "%s\n", line.c_str());
    }
    return code;
}

std::string SignInFailure(const CliOptions& options, bool hadStoredToken) {
    if (options.email) {
        return "sign-in failed for " + *options.email +
               ": the store refused the e-mail address or password";
    }
    if (!hadStoredToken) {
        return "not signed in: no sign-in is stored for this user; sign in once with --email E "
               "(the password is asked for)";
    }
    return "the stored sign-in was refused by the store; sign in again with --email E "
           "(the password is asked for)";
}

}  // namespace

CliRun::CliRun(int argc, char** argv) : argc_(argc), argv_(argv) {}

CliRun::~CliRun() = default;

int CliRun::Run() {
    if (!ReadOptions()) {
        return code_;
    }
    switch (options_->command) {
        case CliCommand::List:
            return ListGames(options_->json);
        case CliCommand::Remove:
            return RemoveGame(options_->removeGame, options_->deleteFiles);
        case CliCommand::Logout:
            return Logout();
        case CliCommand::Download:
        case CliCommand::Verify:
            break;
    }
    return RunDownloads();
}

int CliRun::RunDownloads() {
    if (StartInstance() && ApplyOptions()) {
        StartEngines();
        if (SignIn()) {
            WatchDownloads();
        }
        Shutdown();
    }
    // Started by StartInstance whatever its outcome, so ended on every path.
    app_->ExitInstance();
    return code_;
}

bool CliRun::ReadOptions() {
    CliParse parse = ParseCliOptions(argc_, argv_);
    if (parse.help || parse.version) {
        std::fputs(parse.help ? CliUsage() : "velkdownloader-cli " VELK_VERSION "\n", stdout);
        return false;
    }
    if (!parse.options) {
        PrintError(parse.error);
        std::fputs(CliUsage(), stderr);
        code_ = kExitUsage;
        return false;
    }
    options_ = std::move(*parse.options);
    // Copied into the options: from here on ps and /proc show no password of ours.
    HideSecretArguments(argc_, argv_);
    // The log still goes to its file; the terminal shows our own lines unless asked for more.
    Logger().SetEcho(options_->verbose);
    // Read before anything starts: a run without its password is a usage error, not a start.
    if (options_->passwordStdin) {
        SecretLine line = ReadSecretLine("Password for " + *options_->email + ": ");
        if (line.text && line.text->empty()) {
            line.text.reset();
        }
        if (!TakeSecret(std::move(line), options_->password,
                        "--password-stdin: no password on the first line of standard input")) {
            return false;
        }
    }
    if (options_->proxyPasswordStdin) {
        SecretLine line =
            ReadSecretLine("Password for the proxy " + ComposeProxyServer(options_->proxy->server) +
                           " (" + options_->proxy->user + "): ");
        std::optional<std::string> password;
        if (!TakeSecret(std::move(line), password,
                        "--proxy-password-stdin: no line for the proxy's password on standard "
                        "input")) {
            return false;
        }
        options_->proxy->password = std::move(*password);
    }
    return true;
}

bool CliRun::TakeSecret(SecretLine line, std::optional<std::string>& to, const std::string& missing,
                        bool showUsage) {
    if (line.interrupted) {
        PrintError("interrupted");
        code_ = kExitInterrupted;
        return false;
    }
    if (!line.text) {
        PrintError(missing);
        if (showUsage) {
            std::fputs(CliUsage(), stderr);
        }
        code_ = kExitUsage;
        return false;
    }
    to = std::move(line.text);
    return true;
}

bool CliRun::StartInstance() {
    if (options_->json) {
        // Standard output is the JSON lines': the rows are kept but never drawn, and the notes
        // above them go to standard error.
        rows_ = std::make_unique<TerminalRows>(STDERR_FILENO, false);
        json_ = std::make_unique<JsonProgress>();
    } else {
        // With the log echoed the rows are plain lines, so the two never overwrite each other.
        rows_ = std::make_unique<TerminalRows>(STDOUT_FILENO,
                                               isatty(STDOUT_FILENO) != 0 && !options_->verbose);
    }
    ui_ = std::make_unique<TerminalUi>(*rows_);

    CVelkDownloaderApp::Options appOptions;
    if (options_->command == CliCommand::Verify) {
        // Nothing to hand over: a running instance verifies from its row menu.
        const char* const first[] = {argv_[0]};
        appOptions.commandLine = JoinCommandLine(first);
    } else {
        const char* const first[] = {argv_[0], options_->urls.front().c_str()};
        appOptions.commandLine = JoinCommandLine(first);
    }
    app_ = std::make_unique<CVelkDownloaderApp>(*ui_, appOptions);
    const StartupOutcome outcome = app_->InitInstance();
    if (outcome == StartupOutcome::RunWindow) {
        registry_ = app_->SettingsStore();  // opened once this run is the one writer
        return true;
    }
    std::string why;
    if (outcome == StartupOutcome::SecondInstance && options_->command == CliCommand::Verify) {
        PrintError("VelkDownloader is running; verify " + WideToUtf8(options_->games.front()) +
                   " from its window's row menu, or quit it first");
        code_ = kExitFailed;
    } else if (outcome == StartupOutcome::SecondInstance) {
        code_ = HandOver(*app_, *options_);
        why = "another instance runs but did not take every game over";
    } else {
        code_ = kExitFailed;  // start-up said why
        why = WideToUtf8(ui_->LastError());
    }
    if (code_ != kExitDone && json_) {
        PrintResultsAsJson(FailAll(options_->games, why));
    }
    return false;
}

bool CliRun::ApplyOptions() {
    CVelkDownloaderApp& app = *app_;
    CliOptions& options = *options_;
    if (options.folder) {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::absolute(*options.folder, error);
        std::filesystem::create_directories(folder, error);
        if (error || !std::filesystem::is_directory(folder)) {
            FailRun("cannot create folder " + *options.folder);
            return false;
        }
        app.SetDownloadFolder(Utf8ToWide(folder.string()), false);
    }
    if (options.connections) {
        app.SetConcurrentConnections(static_cast<int32_t>(*options.connections));
    }
    if (options.proxy || options.noProxy) {
        ProxySettings proxy;
        proxy.mode = options.noProxy ? ProxyMode::None : ProxyMode::Manual;
        if (options.proxy) {
            proxy.server = ComposeProxyServer(options.proxy->server);
            proxy.user = Utf8ToWide(options.proxy->user);
            proxy.password = Utf8ToWide(options.proxy->password);
            // USER@ alone: the password stored for the same proxy and user, so that it never has
            // to be on the command line.
            const ProxySettings stored = app.GetProxySettings();
            const std::optional<ProxyServer> storedServer = ParseProxyServer(stored.server);
            if (!options.proxyPasswordStdin && proxy.password.empty() && !proxy.user.empty() &&
                storedServer && *storedServer == options.proxy->server &&
                stored.user == proxy.user) {
                proxy.password = stored.password;
            }
        }
        app.SetProxySettings(proxy, false);
    }
    if (options.email && !options.password) {
        SecretLine line = ReadSecretLine("Password for " + *options.email + ": ");
        if (!TakeSecret(std::move(line), options.password,
                        "no password given for " + *options.email, false)) {
            return false;
        }
    }
    return true;
}

void CliRun::StartEngines() {
    // Signals are taken synchronously by the watch loop; blocked before any thread starts, so
    // every thread inherits the mask and none of them is interrupted.
    sigemptyset(&stopSignals_);
    sigaddset(&stopSignals_, SIGINT);
    sigaddset(&stopSignals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals_, nullptr);

    queue_ = std::make_unique<MessageQueue>();
    if (HandOffReceiver* receiver = app_->HandOff()) {
        receiver->Start([this] { pendingHandOffs_.fetch_add(1); });
    }

    hadStoredToken_ = !ItemLifecycle::ReadStoredCredentials(registry_).token.empty();
    ProgramCore::Settings settings;
    settings.registry = registry_;
    settings.dataFolder = app_->GetDataFolder();
    settings.downloadFolder = [app = app_.get()] { return app->GetDownloadFolder(); };
    settings.engine.concurrentConnections = static_cast<uint32_t>(app_->GetConcurrentConnections());
    // --limit-rate for this run, else the setting.
    settings.engine.maxDownloadRate =
        options_->limitRate ? *options_->limitRate : uint64_t{app_->GetMaxDownloadRate()} * 1024;
    core_ = std::make_unique<ProgramCore>(ProgramCore::Frontend{*queue_, *rows_, *ui_}, settings);
    rows_->SetSink(&core_->Lifecycle());

    watch_ = std::make_unique<DownloadWatch>(options_->games);
    for (const DownloadWatch::Game& game : watch_->Games()) {
        if (!json_) {
            rows_->Show(game.name);
        }
    }
}

bool CliRun::SignIn() {
    std::optional<ProgramCore::Account> account;
    if (options_->email) {
        account =
            ProgramCore::Account{Utf8ToWide(*options_->email), Utf8ToWide(*options_->password)};
    }
    if (!core_->Start(account)) {
        const std::u16string url = ApiBaseUrl();
        std::string why;
        if (const auto parsed = ParseApiBase(url);
            const std::u16string* problem = std::get_if<std::u16string>(&parsed)) {
            why = ": " + WideToUtf8(*problem);
        }
        FailRun("the store's API address " + WideToUtf8(url) + " can't be used" + why);
        return false;
    }
    return true;
}

void CliRun::WatchDownloads() {
    ProgramCore& core = *core_;
    DownloadWatch& watch = *watch_;
    TerminalRows& rows = *rows_;
    watch.HoldBackOthers(core.Lifecycle());
    // The window's own command line comes last in its start; so do ours.
    for (const std::u16string& game : options_->games) {
        if (options_->command == CliCommand::Verify) {
            if (core.Lifecycle().FindItem(game) == nullptr || !core.Lifecycle().VerifyItem(game)) {
                PrintError("no game " + WideToUtf8(game) + " in the list to verify");
                code_ = kExitFailed;
                return;
            }
        } else if (core.Lifecycle().AddItemFromUrl(game) == ItemLifecycle::AddResult::ListFull) {
            // The lifecycle's notice said so above the rows; the game's result says it too.
            watch.NoteRefused(game, "The list is full: " + WideToUtf8(game) +
                                        " was not added. Remove a game from the list first.");
        }
    }
    watch.Update(core.Lifecycle(), rows, *ui_);

    offlineSince_ = std::chrono::steady_clock::now();
    offlineNoted_ = false;
    for (;;) {
        const timespec now{0, 0};
        const int signal = sigtimedwait(&stopSignals_, nullptr, &now);
        if (signal == SIGINT || signal == SIGTERM) {
            interrupted_ = true;
            break;
        }
        TakeHandOffs();
        const bool settled = HandleMessages();
        rows.Render();
        if (json_) {
            json_->Update(core.Lifecycle(), rows, watch);
        }
        if (ui_->SignInFailed()) {
            signInFailed_ = true;
            break;
        }
        if (!WaitForStore()) {
            break;
        }
        if (settled || watch.Update(core.Lifecycle(), rows, *ui_)) {
            break;
        }
        if (!NoteWhileOffline()) {
            break;
        }
    }
    rows.Render(true);
    if (json_) {
        json_->Update(core.Lifecycle(), rows, watch);
    }
}

void CliRun::TakeHandOffs() {
    CVelkDownloaderApp& app = *app_;
    while (pendingHandOffs_.load() > 0 && app.HandOff() != nullptr) {
        pendingHandOffs_.fetch_sub(1);
        if (std::optional<std::u16string> added = core_->TakeHandOff(*app.HandOff())) {
            if (watch_->Add(*added)) {
                if (!json_) {
                    rows_->Show(*added);
                }
                rows_->Note("Added by another start: " + WideToUtf8(*added));
            }
        }
    }
}

// Handles what the queue holds (waiting a little for the first); returns whether every game
// asked for has settled.
bool CliRun::HandleMessages() {
    ProgramCore& core = *core_;
    DownloadWatch& watch = *watch_;
    MessageQueue& queue = *queue_;
    bool settled = false;
    std::optional<AppEvent> message = queue.Take(std::chrono::milliseconds(100));
    int handled = 0;
    while (message && !settled) {
        if (const DetailsReply* reply = std::get_if<DetailsReply>(&*message)) {
            if ((reply->kind & DetailsReply::kFinal) != 0 ||
                reply->result != DetailsReply::kSuccess) {
                watch.NoteDetailsReply(reply->gameName);
            }
            if (reply->result == DetailsReply::kRefused) {
                watch.NoteRefused(reply->gameName, WideToUtf8(reply->message));
            }
        }
        if (const ItemFinished* finished = std::get_if<ItemFinished>(&*message)) {
            if (!finished->partially) {
                watch.NoteFinished(finished->gameName);
            }
            if (finished->verify && watch.Wanted(finished->gameName)) {
                rows_->Note("Verified " + WideToUtf8(finished->gameName) + ": " +
                            std::to_string(finished->verify->repaired) + " of " +
                            std::to_string(finished->verify->checked) + " chunks repaired");
            }
        }
        core.HandleMessage(std::move(*message));
        watch.HoldBackOthers(core.Lifecycle());
        // After every message: a refused game's notice belongs to the message that
        // removed it.
        settled = watch.Update(core.Lifecycle(), *rows_, *ui_);
        // A busy queue still lets signals and the display through now and then.
        if (++handled == 256) {
            break;
        }
        message = queue.TryTake();
    }
    return settled;
}

bool CliRun::NoteWhileOffline() {
    const auto now = std::chrono::steady_clock::now();
    if (core_->Lifecycle().Online()) {
        offlineSince_ = now;
        offlineNoted_ = false;
        return true;
    }
    if (const std::optional<ProxyFailure> proxy = LastProxyFailure();
        proxy && now - offlineSince_ > kProxyFailureLimit) {
        FailRun(proxy->text);
        return false;
    }
    if (!offlineNoted_ && now - offlineSince_ > kOfflineNotice) {
        std::string note = "Waiting for the store's site to answer: " + WideToUtf8(SiteBaseUrl());
        if (const std::optional<ProxyFailure> proxy = LastProxyFailure()) {
            note += ". " + proxy->text;
        }
        rows_->Note(note);
        offlineNoted_ = true;
    }
    return true;
}

bool CliRun::WaitForStore() {
    const ItemLifecycle& lifecycle = core_->Lifecycle();
    const auto now = std::chrono::steady_clock::now();
    if (lifecycle.StoreProblem().empty() || lifecycle.SignedIn()) {
        storeProblemSince_.reset();
        return true;
    }
    const std::string problem = WideToUtf8(lifecycle.StoreProblem());
    if (!storeProblemSince_) {
        storeProblemSince_ = now;
        rows_->Note("The store is not answering the sign-in (" + problem + "); trying again...");
    }
    const std::chrono::seconds limit(options_->storeWaitSeconds.value_or(kStoreWaitSeconds));
    if (now - *storeProblemSince_ < limit) {
        return true;
    }
    FailRun("the store at " + WideToUtf8(ApiBaseUrl()) + " did not answer the sign-in for " +
            std::to_string(limit.count()) + " s (" + problem +
            "); nothing was refused and the sign-in is kept: try again later");
    return false;
}

void CliRun::Shutdown() {
    // The quit order: downloads manager, loader, connections manager, speed meter.
    core_->Quit();
    ReportOutcome();
    app_->Shutdown();
}

void CliRun::ReportOutcome() {
    if (signInFailed_) {
        FailRun(SignInFailure(*options_, hadStoredToken_));
        return;
    }
    if (code_ != 0) {
        return;  // the run failed before its downloads, and said so
    }
    // Reading a game's files may take a while: a stop signal still ends it.
    const auto proceed = [] {
        sigset_t pending;
        sigemptyset(&pending);
        return sigpending(&pending) != 0 ||
               (sigismember(&pending, SIGINT) != 1 && sigismember(&pending, SIGTERM) != 1);
    };
    const bool stopped = interrupted_;
    bool checksStopped = false;
    const std::vector<GameResult> results =
        JudgeGames(core_->Lifecycle(), *watch_, proceed, stopped, checksStopped);
    interrupted_ = stopped || checksStopped;
    if (json_) {
        PrintResultsAsJson(results);
        code_ = std::all_of(results.begin(), results.end(),
                            [](const GameResult& result) {
                                return result.outcome == GameResult::Outcome::Completed;
                            })
                    ? kExitDone
                    : kExitFailed;
    } else if (!stopped) {
        code_ = PrintResultsAsText(results) ? kExitDone : kExitFailed;
    }
    if (stopped) {
        rows_->Note("Interrupted: stopped. What was downloaded stays and the next run resumes it.");
    } else if (interrupted_) {
        rows_->Note("Interrupted: stopped before every file was checked.");
    }
    if (interrupted_) {
        code_ = kExitInterrupted;
    }
}

void CliRun::FailRun(const std::string& why) {
    PrintError(why);
    code_ = kExitFailed;
    if (json_ && options_) {
        PrintResultsAsJson(FailAll(options_->games, why));
    }
}
