#pragma once

#include <QString>

// "Open at login": an XDG autostart entry at Paths::launchAgent(). The file's
// existence is the whole on/off state. The entry starts the application at
// login, asks the session to restart it after a crash (X-GNOME-AutoRestart,
// where the desktop supports it) and sends its standard error to
// "BonkBell.stderr.log" in the log folder.
namespace LoginItem {

// What the applications menu's entry shows (packaging/com.bonkbell.mac.desktop.in):
// a session's list of programs started at login shows the same.
inline const QString icon = QStringLiteral("com.bonkbell.mac");
inline const QString comment = QStringLiteral("A pixel monkey slaps a note onto the screen for every sale");

inline const QString keepAliveKey = QStringLiteral("X-GNOME-AutoRestart");
inline const QString keepAlive = QStringLiteral("true");

bool isOn();
bool isOn(const QString& file);

// Writes (on) or removes (off) the entry at Paths::launchAgent() for the running
// executable; every outcome is one log line.
void set(bool on);
// The same for an explicit entry file, executable and log folder.
void set(bool on, const QString& file, const QString& executable, const QString& logDir);

// The entry's text for `executable`, with standard error appended to
// "BonkBell.stderr.log" in `logDir`.
QByteArray entry(const QString& executable, const QString& logDir);

// Brings the restart-after-crash key of an existing entry up to date, keeping
// every other line. A missing or unreadable file, or one that is not a desktop
// entry, is left alone without a log line.
void upgradeKeepAlive();
void upgradeKeepAlive(const QString& file);

} // namespace LoginItem
