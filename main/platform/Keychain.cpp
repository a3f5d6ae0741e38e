/*
 * Keeps per-account secrets in the Secret Service through SecretStore::libsecret(). Every
 * operation first asks answers(), which probes the service once per run and keeps the result;
 * while the service does not answer, each call returns at once with nothing, false or no effect.
 * The one-argument forms use service(), worked out once from the environment variable, the desktop
 * file name or a fixed fallback, and forward to the explicit-service forms, which pass UTF-8 bytes
 * to the store.
 */
#include "platform/Keychain.h"

#include <QGuiApplication>

#include "base/Log.h"
#include "platform/SecretStore.h"

namespace {

// Asks the Secret Service for its collections, which starts it when the bus
// knows how; an empty text means it answered.
QString askSecretService() {
    // A missing module is reported as a reason text, so answers() counts it as not answering, like
    // any other non-empty result.
    SecretStore* service = SecretStore::libsecret();
    if (!service) return QStringLiteral("the keyring module is missing");
    return service->ask(Keychain::kAnswerTimeoutMs);
}

} // namespace

namespace Keychain {

bool answers() {
    // Plain data: the answer holds for the whole run.
    static int known = -1;
    if (known < 0) {
        const QString reason = askSecretService();
        known = reason.isEmpty() ? 1 : 0;
        if (!known)
            log(QStringLiteral("WARN keychain: the Secret Service isn't answering (%1); no key can be read or "
                               "saved while this copy runs")
                    .arg(reason));
    }
    return known == 1;
}

QString notAnsweringSentence() {
    return QStringLiteral("This computer's keyring (the Secret Service: gnome-keyring, KWallet or another) isn't "
                          "answering, so no key can be saved or read. Start it, then try again.");
}

QString serviceFor(const std::optional<QString>& environmentValue, const QString& applicationId) {
    // Presence, not content, decides: a variable set to an empty text gives an empty service name.
    if (environmentValue) return *environmentValue;
    if (!applicationId.isEmpty()) return applicationId;
    return QStringLiteral("com.bonkbell.mac.unbundled");
}

QString service() {
    // Worked out on the first call, so the desktop file name must already be set by then.
    static const QString s = [] {
        std::optional<QString> env;
        if (qEnvironmentVariableIsSet("BONK_BELL_KEYCHAIN_SERVICE"))
            env = qEnvironmentVariable("BONK_BELL_KEYCHAIN_SERVICE");
        return serviceFor(env, QGuiApplication::desktopFileName());
    }();
    return s;
}

std::optional<QString> read(const QString& account) {
    return read(account, service());
}
bool save(const QString& value, const QString& account) {
    return save(value, account, service());
}
void remove(const QString& account) {
    remove(account, service());
}
std::optional<QStringList> accounts() {
    return accounts(service());
}

// Past answers(), the module is loaded.
std::optional<QString> read(const QString& account, const QString& serviceName) {
    if (!answers()) return std::nullopt;
    QString error;
    const auto value = SecretStore::libsecret()->lookup(serviceName.toUtf8(), account.toUtf8(), &error);
    // The error is logged, but whatever value lookup returned is still passed on.
    if (!error.isEmpty()) log(QStringLiteral("WARN keychain read '%1' failed (%2)").arg(account, error));
    return value;
}

bool save(const QString& value, const QString& account, const QString& serviceName) {
    if (!answers()) {
        log(QStringLiteral("ERROR keychain save '%1' failed (the Secret Service isn't answering)").arg(account));
        return false;
    }
    QString error;
    // The third argument is the item's label, "Bonk Bell (account)", apart from the "service" and
    // "account" attributes.
    if (SecretStore::libsecret()->store(serviceName.toUtf8(), account.toUtf8(),
                                          QStringLiteral("Bonk Bell (%1)").arg(account).toUtf8(), value.toUtf8(),
                                          &error))
        return true;
    log(QStringLiteral("ERROR keychain save '%1' failed (%2)").arg(account, error));
    return false;
}

void remove(const QString& account, const QString& serviceName) {
    if (!answers()) return;
    // clear's outcome is not checked, so a failed removal goes unreported.
    SecretStore::libsecret()->clear(serviceName.toUtf8(), account.toUtf8());
}

std::optional<QStringList> accounts(const QString& serviceName) {
    if (!answers()) return std::nullopt;
    QString error;
    const auto found = SecretStore::libsecret()->accounts(serviceName.toUtf8(), &error);
    // A list that did not come back counts as failure; an empty list is a valid answer.
    if (!found) {
        log(QStringLiteral("WARN keychain: the items could not be listed (%1)").arg(error));
        return std::nullopt;
    }
    QStringList list;
    for (const QByteArray& account : *found) list << QString::fromUtf8(account);
    return list;
}

} // namespace Keychain
