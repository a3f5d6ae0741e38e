/*
 * Loads the keyring module once, through a function-local static, so every later call returns the
 * same pointer, null included.
 */
#include "platform/SecretStore.h"

#include "platform/Modules.h"

SecretStore* SecretStore::libsecret() {
    static SecretStore* const store = Modules::make<SecretStore>(QStringLiteral(BONKBELL_KEYRING_MODULE),
                                                                 "bonkbell_secret_store", QStringLiteral("keyring"));
    return store;
}
