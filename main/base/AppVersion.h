#pragma once

#include <QString>

// The version text written into the "started" line and sent with usage counts.
inline QString appVersion() {
#ifdef BONKBELL_VERSION
    return QStringLiteral(BONKBELL_VERSION);
#else
    return QStringLiteral("dev");
#endif
}

// The application id: D-Bus name, desktop entry, keychain service default.
inline QString bundleIdentifier() { return QStringLiteral("com.bonkbell.mac"); }

// The application's name as the user sees it in windows and sentences.
inline QString applicationName() { return QStringLiteral("Bonk Bell"); }
