// A content server that answers with a redirect: a chunk transfer follows a few hops to wherever
// the bytes are, keeps asking for its range on every hop and checks the answer at the end as it
// would the link's own; nothing that started on https is led to plain http, and a chunk index
// follows only to https. The API's own transfers follow none.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/TextUtil.h"
#include "engine/Download.h"
#include "engine/Redirects.h"
#include "platform/Event.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestStore.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kFrom = 1000;
constexpr uint64_t kTo = 2999;

enum class Mode { kChunk, kIndex };

struct RedirectCase {
    const char* name;
    Mode mode;
    bool plainLink;  // the link names the plain-http server
    // The faults on the way, with {link}, {target}, {http} and {https} standing for the link's
    // path, the resource's path and the two content servers' addresses.
    std::vector<std::string> faults;
    TransferError error;  // kNone: the transfer succeeds with the resource's bytes
    // Where the bytes came from in the end, "" when they did not come; "cdn" or "cdn_http".
    const char* servedBy;
    long hops;
};

const RedirectCase kCases[] = {
    {"found_same_host",
     Mode::kChunk,
     false,
     {R"({"server":"cdn","path":"{link}","redirect":"{target}"})"},
     TransferError::kNone,
     "cdn",
     1},
    {"moved_permanently_same_host",
     Mode::kChunk,
     false,
     {R"({"server":"cdn","path":"{link}","redirect":"{target}","status":301})"},
     TransferError::kNone,
     "cdn",
     1},
    {"temporary_from_http_to_another_port",
     Mode::kChunk,
     true,
     {R"({"server":"cdn_http","path":"{link}","redirect":"{https}{target}","status":307})"},
     TransferError::kNone,
     "cdn",
     1},
    {"permanent_from_http_to_another_port_by_base",
     Mode::kChunk,
     true,
     {R"({"server":"cdn_http","path":"{link}","redirect_base":"{https}","status":308})"},
     TransferError::kNone,
     "cdn",
     1},
    {"plain_http_to_plain_http",
     Mode::kChunk,
     true,
     {R"({"server":"cdn_http","path":"{link}","redirect":"{target}"})"},
     TransferError::kNone,
     "cdn_http",
     1},
    {"https_never_leads_to_plain_http",
     Mode::kChunk,
     false,
     {R"({"server":"cdn","path":"{link}","redirect":"{http}{target}"})"},
     TransferError::kHttpStatus,
     "",
     0},
    {"five_hops",
     Mode::kChunk,
     false,
     {R"({"server":"cdn","path":"{link}","redirect":"/hop/1"})",
      R"({"server":"cdn","path":"/hop/1","redirect":"/hop/2"})",
      R"({"server":"cdn","path":"/hop/2","redirect":"/hop/3"})",
      R"({"server":"cdn","path":"/hop/3","redirect":"/hop/4"})",
      R"({"server":"cdn","path":"/hop/4","redirect":"{target}"})"},
     TransferError::kNone,
     "cdn",
     5},
    {"six_hops_are_too_many",
     Mode::kChunk,
     false,
     {R"({"server":"cdn","path":"{link}","redirect":"/hop/1"})",
      R"({"server":"cdn","path":"/hop/1","redirect":"/hop/2"})",
      R"({"server":"cdn","path":"/hop/2","redirect":"/hop/3"})",
      R"({"server":"cdn","path":"/hop/3","redirect":"/hop/4"})",
      R"({"server":"cdn","path":"/hop/4","redirect":"/hop/5"})",
      R"({"server":"cdn","path":"/hop/5","redirect":"{target}"})"},
     TransferError::kHttpStatus,
     "",
     0},
    {"a_loop_ends",
     Mode::kChunk,
     false,
     {R"({"server":"cdn","path":"{link}","redirect":"{link}"})"},
     TransferError::kHttpStatus,
     "",
     0},
    {"target_ignores_the_range",
     Mode::kChunk,
     true,
     {R"({"server":"cdn_http","path":"{link}","redirect":"{https}{target}"})",
      R"({"server":"cdn","path":"{target}","ignore_range":true})"},
     TransferError::kWrongAnswer,
     "",
     0},
    {"target_names_another_range",
     Mode::kChunk,
     false,
     {R"({"server":"cdn","path":"{link}","redirect":"{target}"})",
      R"({"server":"cdn","path":"{target}","wrong_content_range":true})"},
     TransferError::kWrongAnswer,
     "",
     0},
    {"index_to_https",
     Mode::kIndex,
     false,
     {R"({"server":"cdn","path":"{link}","redirect":"{https}{target}"})"},
     TransferError::kNone,
     "cdn",
     1},
    {"index_to_http_is_refused",
     Mode::kIndex,
     false,
     {R"({"server":"cdn","path":"{link}","redirect":"{http}{target}"})"},
     TransferError::kHttpStatus,
     "",
     0},
};

void PrintTo(const RedirectCase& c, std::ostream* out) {
    *out << c.name;
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.replace(at, what.size(), with);
        at += with.size();
    }
    return text;
}

class DownloadRedirectTest : public ::testing::TestWithParam<RedirectCase> {
protected:
    static void SetUpTestSuite() {
        store_ = new TestStore();
        store_->UseInEnvironment();
    }
    static void TearDownTestSuite() {
        delete store_;
        store_ = nullptr;
    }
    void SetUp() override {
        store_->ClearFaults();
        store_->ClearRequests();
    }

    static TestStore* store_;
    TempHome home_;
    Event problem_{true, false};
};

TestStore* DownloadRedirectTest::store_ = nullptr;

TEST_P(DownloadRedirectTest, FollowsAFewHopsAndChecksWhatAnswersAtTheEnd) {
    const RedirectCase& c = GetParam();
    const std::string link = std::string("/links/") + c.name + ".bin";
    // A redirect by base keeps the path: the bytes are at the link's path on the other server.
    const bool byBase = c.faults[0].find("redirect_base") != std::string::npos;
    const std::string target = byBase ? link : std::string("/storage/") + c.name + ".bin";
    const std::string resource = TestStore::GeneratedContent(c.name, 0, 5000);
    store_->PutResource(target, resource);
    for (const std::string& fault : c.faults) {
        std::string armed = Replace(fault, "{link}", link);
        armed = Replace(armed, "{target}", target);
        armed = Replace(armed, "{http}", store_->CdnHttpUrl());
        armed = Replace(armed, "{https}", store_->CdnUrl());
        // Every request the fault matches, not only the first: a transfer that insists asks
        // twice.
        armed.insert(armed.size() - 1, R"(,"fail_next":-1)");
        store_->SetFault(armed);
    }
    const fs::path file = home_.Root() / "target";
    const std::u16string url =
        Utf8ToWide((c.plainLink ? store_->CdnHttpUrl() : store_->CdnUrl()) + link);
    const bool chunk = c.mode == Mode::kChunk;
    const std::string expected = chunk ? resource.substr(kFrom, kTo - kFrom + 1) : resource;
    LogCapture log;

    std::optional<Download> made;
    if (chunk) {
        made.emplace(Wide(file), url, true, kFrom, kTo, Clock::System(), Download::Interruption{},
                     &problem_, 0, kChunkRedirects);
    } else {
        made.emplace(Wide(file), url, true, Download::kWholeResource, Clock::System(),
                     Download::Interruption{}, &problem_, kHttpsRedirects);
    }
    Download& download = *made;
    while (download.ReadSegment()) {
    }

    // The server answered every time: whatever the outcome, the computer is not offline.
    EXPECT_FALSE(problem_.IsSet());
    const std::vector<StoreRequest> requests = store_->Requests();
    if (c.error != TransferError::kNone) {
        EXPECT_FALSE(download.Complete());
        EXPECT_EQ(download.Error(), c.error);
        EXPECT_EQ(ReadFile(file), "");
        EXPECT_FALSE(log.Warnings().empty());
        for (const StoreRequest& r : requests) {
            EXPECT_FALSE(r.path == target && (r.status == 200 || r.status == 206) &&
                         r.range.empty())
                << "a hop dropped the range";
        }
        return;
    }
    EXPECT_TRUE(download.Complete());
    EXPECT_EQ(download.Error(), TransferError::kNone);
    EXPECT_TRUE(ReadFile(file) == expected);
    EXPECT_EQ(download.RedirectHops(), c.hops);
    const std::string servedFrom =
        std::string(c.servedBy) == "cdn" ? store_->CdnUrl() : store_->CdnHttpUrl();
    EXPECT_EQ(download.RedirectedTo(), servedFrom + target);
    // The bytes came from the target, asked for with the transfer's range, on the last hop.
    const std::string range = chunk ? "bytes=1000-2999" : "bytes=0-";
    size_t served = 0;
    for (const StoreRequest& r : requests) {
        if (r.path == target && r.server == c.servedBy && r.status != 302) {
            EXPECT_EQ(r.range, range);
            ++served;
        } else {
            EXPECT_EQ(r.range, range) << r.path;
        }
    }
    EXPECT_EQ(served, 1u);
}

INSTANTIATE_TEST_SUITE_P(Hops, DownloadRedirectTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The API's transfers and any other caller that does not ask for redirects take a redirect as
// the answer it is: a status above 300, the link refused.
TEST(DownloadRedirectPolicyTest, WithoutAPolicyARedirectIsAnAnswer) {
    TestStore store;
    store.UseInEnvironment();
    TempHome home;
    store.PutResource("/storage/plain.bin", "0123456789");
    store.SetFault(
        R"({"server":"cdn","path":"/links/plain.bin","redirect":"/storage/plain.bin","fail_next":-1})");
    Download download(Wide(home.Root() / "plain"), Utf8ToWide(store.CdnUrl() + "/links/plain.bin"),
                      true, 0, 9);
    EXPECT_FALSE(download.Ready());
    EXPECT_EQ(download.Error(), TransferError::kHttpStatus);
    EXPECT_EQ(download.HttpStatus(), 302);
    for (const StoreRequest& r : store.Requests()) {
        EXPECT_NE(r.path, "/storage/plain.bin");
    }
}

TEST(AddressForLogTest, LeavesOutCredentialsQueryAndFragment) {
    EXPECT_EQ(AddressForLog("https://user:secret@store.example:8443/a/b.bin?sig=abc&x=1#frag"),
              "https://store.example:8443/a/b.bin");
    EXPECT_EQ(AddressForLog("http://127.0.0.1:80/x"), "http://127.0.0.1:80/x");
    EXPECT_EQ(AddressForLog("not an address"), "(an address that can't be read)");
}

}  // namespace
