#include "platform/Es256.h"

#include "platform/Modules.h"

Es256* Es256::openSsl() {
    using Make = Es256* (*)();
    static Es256* const signer = [] {
        const auto make = reinterpret_cast<Make>(Modules::resolve(QStringLiteral(BONKBELL_SIGNING_MODULE),
                                                                   "bonkbell_es256", QStringLiteral("signing")));
        return make ? make() : nullptr;
    }();
    return signer;
}
