#include "platform/Es256.h"

#include "platform/Modules.h"

// Made on the first call only; later calls return the same signer, or the same null.
Es256* Es256::openSsl() {
    static Es256* const signer =
        Modules::make<Es256>(QStringLiteral(BONKBELL_SIGNING_MODULE), "bonkbell_es256", QStringLiteral("signing"));
    return signer;
}
