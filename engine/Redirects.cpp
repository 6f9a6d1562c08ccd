#include "engine/Redirects.h"

void ApplyRedirectPolicy(CURL* handle, RedirectPolicy policy, const std::string& url) {
    if (policy.maxHops <= 0) {
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        return;
    }
    const bool secureLink = url.size() >= 8 && curl_strnequal(url.c_str(), "https://", 8);
    const bool httpsOnly = policy.targets == CurlSchemes::HttpsOnly || secureLink;
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, policy.maxHops);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, httpsOnly ? "https" : "http,https");
    // Said here, not left to the default: a user name and password in a link are for its own
    // host alone.
    curl_easy_setopt(handle, CURLOPT_UNRESTRICTED_AUTH, 0L);
}

bool IsFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool EndedOnRefusedRedirect(int status, CURLcode result) {
    if (!IsFollowedRedirect(status)) {
        return false;
    }
    switch (result) {
        case CURLE_OK:  // no usable Location: libcurl did not follow it
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return true;
        default:
            return false;
    }
}

std::string AddressForLog(const std::string& url) {
    CurlUrl parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return "(an address that can't be read)";
    }
    for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS,
                                 CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
        curl_url_set(parsed.get(), part, nullptr, 0);
    }
    char* text = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) {
        return "(an address that can't be read)";
    }
    std::string result(text);
    curl_free(text);
    return result;
}
