#pragma once

#include <optional>

#include <QString>
#include <QStringList>

// The system's secrets: one UTF-8 text per account, kept by the Secret Service
// (libsecret) as an item with the attributes "service" and "account". Nothing
// is ever written anywhere else; log lines name the account and the failure only.
// Called on the main thread; each operation is one synchronous Secret Service call.
namespace Keychain {

// How long the first use waits for the Secret Service to answer at all.
inline constexpr int kAnswerTimeoutMs = 3000;

// Whether the Secret Service answers on the session bus. Asked once per run,
// at the first use of the keychain, and bounded by kAnswerTimeoutMs: a service
// that is missing or cannot start would otherwise hold every call for the
// bus's own 25-second limit. While it does not answer, reads find nothing,
// saves fail and removals do nothing, each at once; one warning is logged.
bool answers();

// The sentence for the user when the Secret Service does not answer.
QString notAnsweringSentence();

// The service name: BONK_BELL_KEYCHAIN_SERVICE when present (even empty), else
// the application id, else "com.bonkbell.mac.unbundled". Worked out once.
QString service();

// The rule behind service(): `environmentValue` is the variable's value when it
// is present at all, `applicationId` the declared application id (empty when the
// executable declares none).
QString serviceFor(const std::optional<QString>& environmentValue, const QString& applicationId);

// The secret saved under `account`, or nothing: never saved, not valid UTF-8, or
// the Secret Service failed (logged as a warning).
std::optional<QString> read(const QString& account);

// Saves `value` under `account`, replacing what was there. True when the item
// now holds the value; a failure is logged as an error.
bool save(const QString& value, const QString& account);

// Removes the item of `account`; a missing item is not an error. ("delete" is a
// C++ keyword.)
void remove(const QString& account);

// The accounts of the items saved under the service (those the keyring holds
// unlocked); nothing when the Secret Service does not list them (a warning).
std::optional<QStringList> accounts();

// The same operations under an explicit service name.
std::optional<QString> read(const QString& account, const QString& serviceName);
bool save(const QString& value, const QString& account, const QString& serviceName);
void remove(const QString& account, const QString& serviceName);
std::optional<QStringList> accounts(const QString& serviceName);

} // namespace Keychain
