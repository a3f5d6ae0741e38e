// libsecret (through glib) must come before any Qt header.
#include <libsecret/secret.h>

#include "platform/Keychain.h"

#include <QGuiApplication>

#include "base/Log.h"

namespace {

// Attributes only: items are matched on service and account whatever schema
// name wrote them, as `secret-tool store service … account …` would.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.bonkbell.mac.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

// One line for the log: the Secret Service's own words, never the secret.
QString describe(const GError* error) {
    if (!error) return QStringLiteral("Secret Service gave no answer");
    return QStringLiteral("Secret Service error %1: %2")
        .arg(error->code)
        .arg(QString::fromUtf8(error->message).simplified());
}

// Asks the Secret Service for its collections, which starts it when the bus
// knows how; an empty text means it answered.
QString askSecretService() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        const QString reason = describe(error);
        if (error) g_error_free(error);
        return reason.isEmpty() ? QStringLiteral("no session bus") : reason;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, Keychain::kAnswerTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (reply) {
        g_variant_unref(reply);
        return {};
    }
    const QString reason = describe(error);
    if (error) g_error_free(error);
    return reason;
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
    if (environmentValue) return *environmentValue;
    if (!applicationId.isEmpty()) return applicationId;
    return QStringLiteral("com.bonkbell.mac.unbundled");
}

QString service() {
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

std::optional<QString> read(const QString& account, const QString& serviceName) {
    if (!answers()) return std::nullopt;
    const QByteArray svc = serviceName.toUtf8();
    const QByteArray acc = account.toUtf8();
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(
        schema(), nullptr, &error, "service", svc.constData(), "account", acc.constData(), nullptr);
    if (error) {
        log(QStringLiteral("WARN keychain read '%1' failed (%2)").arg(account, describe(error)));
        g_error_free(error);
        return std::nullopt;
    }
    if (!value) return std::nullopt; // never saved
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::optional<QString> result;
    if (g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
        result = QString::fromUtf8(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return result;
}

bool save(const QString& value, const QString& account, const QString& serviceName) {
    if (!answers()) {
        log(QStringLiteral("ERROR keychain save '%1' failed (the Secret Service isn't answering)").arg(account));
        return false;
    }
    const QByteArray svc = serviceName.toUtf8();
    const QByteArray acc = account.toUtf8();
    const QByteArray label = QStringLiteral("Bonk Bell (%1)").arg(account).toUtf8();
    const QByteArray data = value.toUtf8();
    SecretValue* secret = secret_value_new(data.constData(), data.size(), "text/plain");
    GError* error = nullptr;
    // Storing replaces the secret and label of an item with the same attributes,
    // so a second save updates rather than adds.
    const gboolean ok = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret, nullptr, &error, "service",
        svc.constData(), "account", acc.constData(), nullptr);
    secret_value_unref(secret);
    if (!ok || error) {
        log(QStringLiteral("ERROR keychain save '%1' failed (%2)").arg(account, describe(error)));
        if (error) g_error_free(error);
        return false;
    }
    return true;
}

void remove(const QString& account, const QString& serviceName) {
    if (!answers()) return;
    const QByteArray svc = serviceName.toUtf8();
    const QByteArray acc = account.toUtf8();
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", svc.constData(), "account",
                               acc.constData(), nullptr);
    if (error) g_error_free(error);
}

} // namespace Keychain
