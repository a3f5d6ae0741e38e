#pragma once

#include <optional>

#include <QString>
#include <QUrl>

// Where a key may be sent. Every base address that comes from an environment
// variable or a setting goes through here, and every request that leaves the
// shared session is checked again: https, or plain http only to this computer
// (tests and local tools). Anything else is refused before a key is sent.
namespace BaseAddress {

// https with a host, or http to a loopback host; never with user info in it.
bool isAllowed(const QUrl& url);

// The address written in `text`, when allowed. Otherwise logs
// "WARN <origin>: refused the address '<address>': only https, or http to this
// computer, may carry a key" and answers nothing. `origin` names where the text
// came from (an environment variable or a setting).
std::optional<QUrl> checked(const QString& text, const QString& origin);

// `fallback` when the environment variable is absent; otherwise its value,
// checked. With `emptyCounts` false an empty value counts as absent.
std::optional<QUrl> fromEnvironment(const char* variable, const QUrl& fallback, bool emptyCounts = true);

} // namespace BaseAddress
