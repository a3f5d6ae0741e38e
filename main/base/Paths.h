#pragma once

#include <QString>

// The fixed locations, in their XDG form. Nothing here creates anything.
namespace Paths {
QString home();
// $XDG_DATA_HOME/Bonk Bell (default ~/.local/share/Bonk Bell).
QString support();
// support()/Inbox, or BONK_BELL_INBOX when set and not empty; worked out at every call.
QString inbox();
// $XDG_STATE_HOME (default ~/.local/state).
QString logDir();
// logDir()/BonkBell.log, or BONK_BELL_LOG when set and not empty.
QString log();
// The login item: $XDG_CONFIG_HOME/autostart/com.bonkbell.mac.desktop.
QString launchAgent();
// $XDG_CONFIG_HOME/Bonk Bell: where the user defaults live.
QString configDir();

// An environment variable's value when it is set and not empty.
QString nonEmptyEnv(const char* name);
} // namespace Paths
