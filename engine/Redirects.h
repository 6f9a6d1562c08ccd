#pragma once
// Which redirects a transfer follows, and how a followed one is named in the log. Content servers
// commonly answer a file link with a redirect to the host that stores the bytes, so content
// transfers follow a few; the store's API calls follow none (they are signed for their own
// address, engine/Curl.h). Every hop keeps the transfer's Range header, and the answer at the end
// of the hops is checked as any other. libcurl sends the credentials of an address only to its
// own host, never to the host a redirect names, and decides the proxy for each host afresh.
// Plain values and text functions; any thread.
#include <curl/curl.h>

#include <string>

#include "engine/Curl.h"

struct RedirectPolicy {
    long maxHops = 0;  // 0: a redirect is an answer like any other
    // Where a hop may lead. An https link never leads to plain http, whatever this says.
    CurlSchemes targets = CurlSchemes::HttpsOnly;
};

// Enough for a content server's hand-over to its storage, through a load balancer or two; few
// enough that a loop between servers ends within a handful of quick requests.
inline constexpr long kContentRedirectHops = 5;

inline constexpr RedirectPolicy kNoRedirects{};
// Chunk data follows its link's scheme: a plain-http link (which the store may give, since every
// byte is checked against the chunk index's digests, fetched over HTTPS) may lead to http or
// https; an https link stays on https, so that nobody on the way learns what a redirect would
// have shown in the clear.
inline constexpr RedirectPolicy kChunkRedirects{kContentRedirectHops, CurlSchemes::HttpOrHttps};
// A chunk index (or a picture) stays on HTTPS: over plain HTTP anyone on the way could swap the
// digests the file's bytes are checked against.
inline constexpr RedirectPolicy kHttpsRedirects{kContentRedirectHops, CurlSchemes::HttpsOnly};

// Sets the handle's redirect options for a transfer of `url` from `policy`; to be applied after
// the shared settings.
void ApplyRedirectPolicy(CURL* handle, RedirectPolicy policy, const std::string& url);

// Whether libcurl, when it follows redirects, follows an answer of `status` that names a
// Location: 301, 302, 303, 307 and 308.
bool IsFollowedRedirect(int status);

// Whether a transfer that ended without a final answer, the last answer it read having `status`,
// ended on a redirect that was not followed: too many hops, a target of a scheme the policy
// refuses, or one that can't be read. The server answered; asking again leads the same way. A
// target that can't be reached is a network failure instead (false).
bool EndedOnRefusedRedirect(int status, CURLcode result);

// `url` without what must not reach the log: its user name and password, its query (where
// storage hosts carry their signatures) and its fragment. What can't be read is left out whole.
std::string AddressForLog(const std::string& url);
