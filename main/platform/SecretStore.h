#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

// The Secret Service's synchronous calls through libsecret. libsecret, and
// through it gio and gobject, live in the keyring module the keychain's first
// use loads (see Modules), so a launch maps none of them before its tray icon
// shows. Keychain is the one caller: it adds the service name, the check that
// the Secret Service answers, and the log lines.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Asks the Secret Service for its collections, which starts it when the
    // bus knows how, waiting at most `timeoutMs`: empty when it answered, else
    // why not.
    virtual QString ask(int timeoutMs) = 0;
    // The text saved under (service, account); nothing when none was saved or
    // it is not valid UTF-8. When the call fails, `error` says why.
    virtual std::optional<QString> lookup(const QByteArray& service, const QByteArray& account,
                                          QString* error) = 0;
    // Saves `secret` under (service, account) with `label`, replacing what was
    // there; false with `error` when it fails.
    virtual bool store(const QByteArray& service, const QByteArray& account, const QByteArray& label,
                       const QByteArray& secret, QString* error) = 0;
    virtual void clear(const QByteArray& service, const QByteArray& account) = 0;
    // The accounts of the unlocked items saved under `service`; nothing with
    // `error` when the Secret Service cannot list them.
    virtual std::optional<QList<QByteArray>> accounts(const QByteArray& service, QString* error) = 0;

    // The module's, loaded at the first call; null (logged once) when the
    // module cannot be loaded.
    static SecretStore* libsecret();
};
