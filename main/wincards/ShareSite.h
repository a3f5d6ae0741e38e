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
