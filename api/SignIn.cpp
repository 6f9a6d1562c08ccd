// Sign-in: the sign-in thread, one attempt (stored token, or the three-step password flow), the
// user-details call with its avatars, and the calls by which the user-interface thread asks for
// an attempt.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "api/ApiReplies.h"
#include "api/ConnectionsManager.h"
#include "api/WholeFileFetch.h"
#include "core/AppEvent.h"
#include "core/DebugPrintf.h"
#include "core/NormalisePath.h"
#include "core/TextUtil.h"
#include "core/UserDetails.h"
#include "core/WideFormat.h"

namespace {

// Raised when the manager is found shutting down between two steps of the password flow.
class ShutdownRequestException {};

// How much of a transport error's text the user is shown.
constexpr size_t kMaxProblemLength = 120;

std::u16string CutAtLineFeed(std::u16string text) {
    if (const size_t lineFeed = text.find(u'\n'); lineFeed != std::u16string::npos) {
        text.erase(lineFeed);
    }
    return text;
}

std::u16string ValueOf(const ParameterMap& parameters, const std::u16string& name) {
    const auto found = parameters.find(name);
    return found == parameters.end() ? std::u16string() : found->second;
}

}  // namespace

void ConnectionsManager::RequestLogin(const std::u16string& email, const std::u16string& password) {
    {
        std::lock_guard lock(accountLock_);
        email_ = email;
        password_ = password;
    }
    loginRequested_.Set();
}

void ConnectionsManager::Logout() {
    {
        std::lock_guard lock(accountLock_);
        email_.clear();
        password_.clear();
    }
    SetToken(u"", u"");
    loginRequested_.Set();
}

SignInOutcome ConnectionsManager::AuthenticateUser(UserDetails& user) {
    SignInOutcome outcome = SignInOutcome::Refused;
    bool heldToken = false;
    try {
        const OAuthCredentials credentials = Credentials();
        heldToken = !credentials.token.empty() && !credentials.tokenSecret.empty();
        if (heldToken) {
            // A token kept from an earlier run is proved; e-mail and password wait.
            outcome = FetchUserDetails(user);
        } else {
            std::u16string email;
            std::u16string password;
            {
                std::lock_guard lock(accountLock_);
                email = email_;
                password = password_;
            }
            if (!email.empty() && !password.empty()) {
                outcome = PasswordSignIn(email, password);
                if (outcome == SignInOutcome::SignedIn) {
                    // From here on the token is an access token the store issued: a hiccup of
                    // the user-details call keeps it, and the next attempt proves it.
                    heldToken = true;
                    outcome = FetchUserDetails(user);
                }
            }
        }
    } catch (const ShutdownRequestException&) {
        outcome = SignInOutcome::Stopped;
    }
    // Only a refusal costs the user the token: a busy or unreachable store proves nothing about
    // it. A temporary token of an unfinished password flow is of no use to anyone.
    if (outcome == SignInOutcome::Refused || (outcome != SignInOutcome::SignedIn && !heldToken)) {
        SetToken(u"", u"");
    }
    return outcome;
}

namespace {

// A failed sign-in request: the store's word that the credentials are wrong, or a store that did
// not answer the way it should (which says nothing about them). `problem` says what went wrong,
// for the user, in the latter case.
SignInOutcome JudgeFailedRequest(const RequestOutcome& outcome, const std::u16string& reply,
                                 std::u16string& problem) {
    switch (outcome.ending) {
        case RequestOutcome::Ending::Stopped:
            return SignInOutcome::Stopped;
        case RequestOutcome::Ending::NoAnswer:
            // The transport's own words: "Connection timed out after 5001 milliseconds".
            problem = reply.substr(0, std::min(reply.find_first_of(u"\r\n"), kMaxProblemLength));
            return SignInOutcome::StoreUnavailable;
        case RequestOutcome::Ending::Answered:
            break;
    }
    if (outcome.status == 401 || (outcome.status == 403 && ForbiddenMessage(reply))) {
        return SignInOutcome::Refused;
    }
    problem = FormatWide(u"HTTP status %d", static_cast<int>(outcome.status));
    return SignInOutcome::StoreUnavailable;
}

}  // namespace

SignInOutcome ConnectionsManager::PasswordSignIn(const std::u16string& email,
                                                 const std::u16string& password) {
    std::u16string reply;
    // Signed with whatever the manager holds now: normally nothing, or the verifier of an earlier
    // sign-in of this run.
    RequestOutcome sent = SendRequest(u"en/oauth/initialize/", ParameterMap{}, reply);
    if (!sent.Succeeded()) {
        return JudgeFailedRequest(sent, reply, signInProblem_);
    }
    if (IsTerminating()) {
        throw ShutdownRequestException();
    }
    ParameterMap answer = ParseQueryString(reply);
    SetToken(ValueOf(answer, u"oauth_token"), ValueOf(answer, u"oauth_token_secret"));

    // The two values go as parameters, never through a query text: a password may hold "&" or "=".
    const ParameterMap login{{u"username", email}, {u"password", password}};
    sent = SendRequest(u"en/oauth/login/", login, reply);
    if (!sent.Succeeded()) {
        return JudgeFailedRequest(sent, reply, signInProblem_);
    }
    if (IsTerminating()) {
        throw ShutdownRequestException();
    }
    answer = ParseQueryString(reply);
    SetVerifier(CutAtLineFeed(ValueOf(answer, u"oauth_verifier")));

    sent = SendRequest(u"en/oauth/token/", ParameterMap{}, reply);
    if (!sent.Succeeded()) {
        return JudgeFailedRequest(sent, reply, signInProblem_);
    }
    if (IsTerminating()) {
        throw ShutdownRequestException();
    }
    answer = ParseQueryString(reply);
    SetToken(ValueOf(answer, u"oauth_token"),
             CutAtLineFeed(ValueOf(answer, u"oauth_token_secret")));
    return SignInOutcome::SignedIn;
}

SignInOutcome ConnectionsManager::FetchUserDetails(UserDetails& user) {
    std::u16string reply;
    const RequestOutcome sent = SendRequest(u"en/downloader/userDetails/", ParameterMap{}, reply);
    if (!sent.Succeeded()) {
        return JudgeFailedRequest(sent, reply, signInProblem_);
    }
    std::optional<UserDetailsReply> parsed = ParseUserDetailsReply(reply);
    if (!parsed) {
        // A store that answers its own call with something else (a gateway's page, a cut or
        // broken document) has not said that the token is wrong.
        Logger().Warning(u"The user details reply does not describe a user");
        signInProblem_ = u"an unexpected reply";
        return SignInOutcome::StoreUnavailable;
    }
    user.userName = std::move(parsed->userName);
    user.email = std::move(parsed->email);
    std::optional<std::u16string> smallName;
    std::optional<std::u16string> bigName;
    if (parsed->smallAvatarUrl) {
        smallName = AvatarNamePart(*parsed->smallAvatarUrl);
    }
    if (parsed->bigAvatarUrl) {
        bigName = AvatarNamePart(*parsed->bigAvatarUrl);
    }
    // The two sizes are often named alike in two folders (".../64/avatar.jpg",
    // ".../184/avatar.jpg"): each gets a file of its own, or the big one would replace the small
    // one under both references.
    if (smallName && bigName && *smallName == *bigName) {
        bigName = u"/big-" + bigName->substr(1);
    }
    if (smallName) {
        user.smallAvatar = FetchAvatar(*parsed->smallAvatarUrl, *smallName);
    }
    if (bigName) {
        user.bigAvatar = FetchAvatar(*parsed->bigAvatarUrl, *bigName);
    }
    return SignInOutcome::SignedIn;
}

std::u16string ConnectionsManager::FetchAvatar(const std::u16string& url,
                                               const std::u16string& namePart) {
    const std::u16string localPath = NormalisePath(DataFolder() + u".data/" + namePart);
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(WideToUtf8(localPath)).parent_path(),
                                        error);
    // Fetched whole at every sign-in: the picture behind an address may change while its name
    // stays, and nothing of an older file is kept in front of it. A fetch that fails leaves the
    // older picture as it was.
    switch (ReplaceWithWholeFile(localPath, url, kMaxImageBytes, &StopEvent(),
                                 &internetProblemReported_)) {
        case WholeFileFetch::Fetched:
            return u".data/" + namePart;
        case WholeFileFetch::TooLarge:
            Logger().Warning(u"Avatar '%s' is larger than %I64u bytes; it is not stored.",
                             PrintableForLog(std::u16string_view(url)), kMaxImageBytes);
            break;
        case WholeFileFetch::Failed:
        case WholeFileFetch::Stopped:
            break;
    }
    return {};
}

SignInOutcome ConnectionsManager::SignInAttempt() {
    UserDetails user;
    signInProblem_.clear();
    Post(AuthStarted{});
    const SignInOutcome outcome = AuthenticateUser(user);
    // A request made during the attempt was absorbed by it. Reset before the outcome is posted:
    // a request made by whoever reacts to the outcome must start a new attempt.
    loginRequested_.Reset();
    if (outcome == SignInOutcome::SignedIn) {
        userLoggedIn_.Set();
        const OAuthCredentials credentials = Credentials();
        Post(UserAuthenticated{.token = credentials.token,
                               .tokenSecret = credentials.tokenSecret,
                               .user = std::move(user)});
        return outcome;
    }
    userLoggedIn_.Reset();
    if (outcome == SignInOutcome::Refused) {
        Post(AuthFailed{});
    }
    // StoreUnavailable is posted by the thread with the time of the next attempt; nobody waits
    // for the outcome of an attempt broken off by the quit.
    return outcome;
}

void ConnectionsManager::authThread(Event& stop) {
    // Pauses between attempts that the store did not answer usefully, grown as the download
    // engine grows its pauses for a busy or unreachable server, so that a store that is down is
    // not hammered and one that is back is found within a minute.
    RetryHistory unanswered;
    std::optional<uint32_t> retryInMs;
    std::minstd_rand jitter(std::random_device{}());
    std::uniform_real_distribution<double> share(0.0, 1.0);

    // One attempt at start, with the token the owner handed to Start.
    loginRequested_.Set();
    for (;;) {
        // Woken by a request, by the time of a retry, or by the stop.
        WaitAny({&loginRequested_, &stop}, retryInMs);
        if (stop.IsSet()) {
            return;
        }
        if (noInternet_.IsSet()) {
            // The attempt waits for the store to be reachable, then is made at once.
            WaitAny({&connectionEstablished_, &stop});
            if (stop.IsSet()) {
                return;
            }
        }
        const SignInOutcome outcome = SignInAttempt();
        if (outcome == SignInOutcome::Stopped) {
            return;
        }
        if (outcome != SignInOutcome::StoreUnavailable) {
            unanswered = {};
            retryInMs.reset();
            continue;
        }
        Attempt attempt;
        attempt.end = AttemptEnd::kTransferFailed;
        // Judged as a network failure whatever the status: only the store's refusal ends the
        // retries, never their count.
        attempt.transfer = TransferError::kConnection;
        const RetryDecision decision = Judge(attempt, unanswered, signInRetry_, share(jitter));
        unanswered = decision.history;
        const auto wait = static_cast<uint32_t>(decision.wait.count());
        retryInMs = wait;
        Logger().Warning(u"The store did not answer the sign-in (%s); trying again in %u ms",
                         signInProblem_, wait);
        Post(AuthUnavailable{.problem = signInProblem_, .retryInMs = wait});
    }
}
