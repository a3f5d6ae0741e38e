// The keyring module: the Secret Service through libsecret, loaded on first use.
// libsecret (through glib) must come before any Qt header.
#include <libsecret/secret.h>

#include "platform/SecretStore.h"

namespace {

// Attributes only: items are matched on service and account whatever schema
// name wrote them, as `secret-tool store service … account …` would.
const SecretSchema* schema() {
    // Built once on the first call, so every lookup, store and clear passes the same pointer,
    // which stays valid for the life of the process; the entry with a null name ends the attribute
    // list, and the trailing zero and null fields are left unset.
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
    // A null error still yields a line, so callers that log the reason never log an empty one.
    if (!error) return QStringLiteral("Secret Service gave no answer");
    return QStringLiteral("Secret Service error %1: %2")
        .arg(error->code)
        .arg(QString::fromUtf8(error->message).simplified());
}

// What `error` says, and lets go of it.
QString takeError(GError* error) {
    // The reason is read before the error is freed, since describe reads the error's message.
    const QString reason = describe(error);
    if (error) g_error_free(error);
    return reason;
}

class Libsecret : public SecretStore {
public:
    // Checks that the Secret Service answers on the session bus by reading its Collections
    // property within timeoutMs: an empty string means it answered, otherwise the string is the
    // reason it did not.
    QString ask(int timeoutMs) override {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            const QString reason = takeError(error);
            return reason.isEmpty() ? QStringLiteral("no session bus") : reason;
        }
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
        // The bus is released on both paths; a reply only proves the service answered, so its
        // contents are dropped unread.
        g_object_unref(bus);
        if (reply) {
            g_variant_unref(reply);
            return {};
        }
        return takeError(error);
    }

    // Gives nullopt in three cases: a lookup failure (which alone sets *error), no matching item,
    // and stored bytes that are not UTF-8. Callers can tell a failure from an absent item only
    // through error.
    std::optional<QString> lookup(const QByteArray& service, const QByteArray& account, QString* error) override {
        GError* failure = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &failure, "service",
                                                                service.constData(), "account", account.constData(),
                                                                nullptr);
        if (failure) {
            if (error) *error = describe(failure);
            g_error_free(failure);
            return std::nullopt;
        }
        if (!value) return std::nullopt; // never saved
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::optional<QString> result;
        // An item that exists but holds bytes that are not valid UTF-8 is reported like one that
        // was never saved.
        if (g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
            result = QString::fromUtf8(bytes, static_cast<qsizetype>(length));
        secret_value_unref(value);
        return result;
    }

    bool store(const QByteArray& service, const QByteArray& account, const QByteArray& label,
               const QByteArray& secret, QString* error) override {
        SecretValue* value = secret_value_new(secret.constData(), secret.size(), "text/plain");
        GError* failure = nullptr;
        // Storing replaces the secret and label of an item with the same
        // attributes, so a second save updates rather than adds.
        const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT,
                                                              label.constData(), value, nullptr, &failure, "service",
                                                              service.constData(), "account", account.constData(),
                                                              nullptr);
        // The value is released before the outcome is checked, so neither the success path nor the
        // failure path holds on to it.
        secret_value_unref(value);
        // Success needs both a true result and no GError; anything else goes to the failure path
        // with a reason.
        if (ok && !failure) return true;
        const QString reason = takeError(failure);
        if (error) *error = reason;
        return false;
    }

    // Any failure is freed and dropped, so the caller cannot tell whether an item was removed, was
    // missing, or could not be reached.
    void clear(const QByteArray& service, const QByteArray& account) override {
        GError* failure = nullptr;
        secret_password_clear_sync(schema(), nullptr, &failure, "service", service.constData(), "account",
                                   account.constData(), nullptr);
        if (failure) g_error_free(failure);
    }

    // Asked over the bus itself: libsecret's own search keeps part of every
    // item object it makes for the life of the process.
    std::optional<QList<QByteArray>> accounts(const QByteArray& service, QString* error) override {
        GError* failure = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
        if (!bus) {
            if (error) *error = takeError(failure);
            return std::nullopt;
        }
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", "service", service.constData());
        GVariant* found = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
            "SearchItems", g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE,
            -1, nullptr, &failure);
        // Stays empty (nullopt) when SearchItems fails; once the service answers it holds a list,
        // which may be empty.
        std::optional<QList<QByteArray>> accounts;
        if (found) {
            accounts.emplace();
            // SearchItems returns unlocked and locked item paths; only the first, unlocked list is
            // read, so accounts on locked items are not listed.
            GVariant* unlocked = g_variant_get_child_value(found, 0);
            GVariantIter items;
            g_variant_iter_init(&items, unlocked);
            const gchar* path = nullptr;
            // The loop stops at the first failed Get; failure is then set, and the whole result is
            // dropped below.
            while (!failure && g_variant_iter_next(&items, "&o", &path)) {
                GVariant* reply = g_dbus_connection_call_sync(
                    bus, "org.freedesktop.secrets", path, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"), G_VARIANT_TYPE("(v)"),
                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &failure);
                if (!reply) break;
                GVariant* value = nullptr;
                g_variant_get(reply, "(v)", &value);
                const gchar* account = nullptr;
                // Checking the type first keeps g_variant_lookup on a dictionary; an item without
                // an "account" attribute is skipped without error.
                if (g_variant_is_of_type(value, G_VARIANT_TYPE("a{ss}")) &&
                    g_variant_lookup(value, "account", "&s", &account))
                    accounts->append(QByteArray(account));
                g_variant_unref(value);
                g_variant_unref(reply);
            }
            g_variant_unref(unlocked);
            g_variant_unref(found);
        }
        g_object_unref(bus);
        // Any failure, even after some accounts were gathered, discards the partial list and
        // returns nullopt with the reason.
        if (!failure) return accounts;
        if (error) *error = takeError(failure);
        return std::nullopt;
    }
};

} // namespace

// Unmangled, so the loader can find this entry point by name; every call returns the same
// Libsecret, which is created on the first call.
extern "C" Q_DECL_EXPORT SecretStore* bonkbell_secret_store() {
    static Libsecret service;
    return &service;
}
