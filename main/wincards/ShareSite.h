#pragma once

// The web addresses cards are shared to, in one place: settings of the build
// (override with -D on the compiler line). The maker's site takes card
// uploads and serves card pages; the networks' hosts are their composers.

#ifndef BONKBELL_SITE_ROOT
#define BONKBELL_SITE_ROOT "https://bonkbell.app/"
#endif
#ifndef BONKBELL_SITE_HOST
#define BONKBELL_SITE_HOST "bonkbell.app"
#endif
#ifndef BONKBELL_SITE_MARK
#define BONKBELL_SITE_MARK "bonkbell.app"
#endif
#ifndef BONKBELL_X_HOST
#define BONKBELL_X_HOST "x.com"
#endif
#ifndef BONKBELL_THREADS_HOST
#define BONKBELL_THREADS_HOST "www.threads.com"
#endif
#ifndef BONKBELL_BLUESKY_HOST
#define BONKBELL_BLUESKY_HOST "bsky.app"
#endif
#ifndef BONKBELL_LINKEDIN_HOST
#define BONKBELL_LINKEDIN_HOST "www.linkedin.com"
#endif
#ifndef BONKBELL_REDDIT_HOST
#define BONKBELL_REDDIT_HOST "www.reddit.com"
#endif

namespace ShareSite {
// True for "https://" followed by a host (no user, path or query) and a closing "/".
constexpr bool isHttpsRoot(const char* text) {
    const char prefix[] = "https://";
    for (int i = 0; i < 8; ++i)
        if (text[i] != prefix[i]) return false;
    int i = 8;
    for (; text[i] != '\0' && text[i] != '/'; ++i) {
        const char c = text[i];
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '-' || c == ':';
        if (!allowed) return false;
    }
    return i > 8 && text[i] == '/' && text[i + 1] == '\0';
}
} // namespace ShareSite

// Cards are uploaded to the site root: it can only be an https address.
static_assert(ShareSite::isHttpsRoot(BONKBELL_SITE_ROOT), "BONKBELL_SITE_ROOT must be \"https://<host>/\"");
