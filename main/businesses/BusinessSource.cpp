/*
 * Implements a sales-connection identity held as a kind, an id text and, for webhooks, a provider.
 * The factories build it and isValid() checks the id's form for each kind. Three mappings go to
 * and from text: revenueSourceID() gives the cache key, eventSource() reads a sale event's source
 * fields back into a source, and toJSON()/fromJSON() carry it in the profiles document.
 * eventSource() and fromJSON() only yield sources that pass isValid(). Equality and qHash agree,
 * so sources serve as QSet and std::hash keys.
 */
#include "businesses/BusinessSource.h"


#include <QList>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "businesses/BusinessProfileError.h"
#include "base/DecodingError.h"

namespace {

// kLegacy is the Stripe id of the legacy single key; kSingle is the id each single connection
// carries in JSON.
const QString kLegacy = QStringLiteral("legacy");
const QString kSingle = QStringLiteral("single");

bool isHex(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// The standard 36-character UUID text, hexadecimal digits in either case.
bool isUUIDText(const QString& s) {
    // Hyphens at positions 8, 13, 18 and 23 and hexadecimal digits everywhere else, with no
    // braces.
    if (s.size() != 36) return false;
    for (int i = 0; i < 36; ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? s[i] != QLatin1Char('-') : !isHex(s[i])) return false;
    }
    return true;
}

// Letters, marks and digits of any script, "_" and "-".
bool isProjectID(const QString& s) {
    if (s.isEmpty()) return false;
    // Checks whole code points, so a letter outside the Basic Multilingual Plane is judged once
    // rather than as two surrogates. Spaces, punctuation and symbols fail. Example: "app_1"
    // passes, and "app 1" fails on the space.
    for (char32_t c : s.toUcs4()) {
        if (c == U'_' || c == U'-') continue;
        if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) return false;
    }
    return true;
}

// ASCII letters, digits, "_" and "-", at most 128 bytes.
bool isWebhookID(const QString& s) {
    // Only ASCII passes, so the QChar count equals the UTF-8 byte count and the 128 limit is in
    // bytes.
    if (s.isEmpty() || s.size() > 128) return false;
    for (QChar c : s) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
                        c == QLatin1Char('-');
        if (!ok) return false;
    }
    return true;
}

// The "provider" texts of the kinds with several connections.
const char* const kStripeProvider = "stripe";
const char* const kRevenueCatProvider = "revenueCat";
const char* const kShopifyWebhookProvider = "shopifyWebhook";
const char* const kRevenueCatWebhookProvider = "revenueCatWebhook";

// The place of a provider among stripe, revenueCat, shopifyWebhook,
// revenueCatWebhook, then the singles in table order: what the hash has always mixed in.
int providerIndex(const BusinessSource& source) {
    using Kind = BusinessSource::Kind;
    switch (source.kind()) {
    case Kind::stripe: return 0;
    case Kind::revenueCat: return 1;
    // Webhooks take 2 or 3 by provider, so two webhooks with the same id but different providers
    // hash apart.
    case Kind::relay: return source.webhookProvider() == BusinessSource::WebhookProvider::shopify ? 2 : 3;
    default: break;
    }
    // Only single rows advance the index, so non-single rows leave it unchanged; the first single
    // row gets 4 and the next gets 5. Reordering the table or these cases changes the hash of
    // every source whose index moves.
    int index = 4;
    for (const ProviderRow& row : ProviderKinds::table) {
        if (row.kind == source.kind()) return index;
        if (row.single) ++index;
    }
    return index;
}

} // namespace

BusinessSource BusinessSource::stripe(const QString& connectionID) { return BusinessSource(Kind::stripe, connectionID); }

BusinessSource BusinessSource::revenueCat(const QString& projectID) {
    return BusinessSource(Kind::revenueCat, projectID);
}

BusinessSource BusinessSource::webhook(WebhookProvider provider, const QString& connectionID) {
    return BusinessSource(Kind::relay, connectionID, provider);
}

QString BusinessSource::connectionID() const {
    // The id only for kinds whose id is a connection. A RevenueCat id comes from projectID()
    // instead, so qHash mixes each id in once.
    return kind_ == Kind::stripe || kind_ == Kind::relay ? id_ : QString();
}

QString BusinessSource::projectID() const { return kind_ == Kind::revenueCat ? id_ : QString(); }

QString BusinessSource::providerName() const {
    switch (kind_) {
    case Kind::stripe: return QString::fromLatin1(kStripeProvider);
    case Kind::revenueCat: return QString::fromLatin1(kRevenueCatProvider);
    case Kind::relay:
        return QString::fromLatin1(webhookProvider_ == WebhookProvider::shopify ? kShopifyWebhookProvider
                                                                                : kRevenueCatWebhookProvider);
    // Single kinds take their profile name from the provider table.
    default: return QString::fromLatin1(ProviderKinds::row(kind_).profileName);
    }
}

bool BusinessSource::isValid() const {
    switch (kind_) {
    // Stripe accepts the legacy marker or UUID text. Single kinds carry no id and always pass.
    case Kind::stripe: return id_ == kLegacy || isUUIDText(id_);
    case Kind::revenueCat: return isProjectID(id_);
    case Kind::relay: return isWebhookID(id_);
    default: return true;
    }
}

void BusinessSource::validate() const {
    if (!isValid()) throw BusinessProfileError(BusinessProfileError::invalidSource);
}

QString BusinessSource::rawValue(WebhookProvider provider) {
    return provider == WebhookProvider::shopify ? QStringLiteral("shopify") : QStringLiteral("revenuecat");
}

QString BusinessSource::revenueSourceID() const {
    switch (kind_) {
    // The legacy key keeps the bare "stripe" text, which eventSource() maps back to
    // stripe("legacy").
    case Kind::stripe: return id_ == kLegacy ? QStringLiteral("stripe") : QStringLiteral("stripe:") + id_;
    case Kind::revenueCat: return QStringLiteral("revenuecat:") + id_;
    case Kind::relay: return QStringLiteral("relay:") + rawValue(webhookProvider_) + QLatin1Char(':') + id_;
    default: return QString::fromLatin1(ProviderKinds::row(kind_).raw);
    }
}

std::optional<BusinessSource> BusinessSource::eventSource(const std::optional<QString>& source,
                                                          const std::optional<QString>& projectID) {
    // Comparisons are exact with fixed prefix lengths: 7, 14 and 17 are the lengths of "stripe:",
    // "relay:shopify:" and "relay:revenuecat:".
    if (!source) return std::nullopt;
    const QString& s = *source;
    std::optional<BusinessSource> found;
    if (s == QLatin1String("stripe")) {
        found = stripe(kLegacy);
    } else if (s == QLatin1String("revenuecat")) {
        // A RevenueCat event without a project id names no source.
        if (!projectID) return std::nullopt;
        found = revenueCat(*projectID);
    } else if (s.startsWith(QLatin1String("stripe:"))) {
        found = stripe(s.mid(7));
    } else if (s.startsWith(QLatin1String("relay:shopify:"))) {
        found = webhook(WebhookProvider::shopify, s.mid(14));
    } else if (s.startsWith(QLatin1String("relay:revenuecat:"))) {
        found = webhook(WebhookProvider::revenueCat, s.mid(17));
    } else {
        // Any other text is compared only with the raw values of single rows; no prefix is
        // stripped.
        for (const ProviderRow& row : ProviderKinds::table)
            if (row.single && s == QLatin1String(row.raw)) found = single(row.kind);
    }
    // Parsed ids still go through isValid(), so "stripe:abc" gives none because "abc" is not UUID
    // text.
    if (!found || !found->isValid()) return std::nullopt;
    return found;
}

nlohmann::json BusinessSource::toJSON() const {
    // Validates first, so an invalid source throws before any JSON is built.
    validate();
    return {{"provider", providerName().toStdString()},
            {"id", isSingle() ? kSingle.toStdString() : id_.toStdString()}};
}

BusinessSource BusinessSource::fromJSON(const nlohmann::json& value) {
    using K = DecodingError::Kind;
    if (!value.is_object()) throw DecodingError(K::typeMismatch, "A business source is not a JSON object.");
    auto text = [&](const char* key) {
        const auto it = value.find(key);
        if (it == value.end())
            throw DecodingError(K::keyNotFound, std::string("A business source has no \"") + key + "\".");
        if (!it->is_string())
            throw DecodingError(K::typeMismatch, std::string("A business source's \"") + key + "\" is not text.");
        return QString::fromStdString(it->get<std::string>());
    };
    // "id" is read before "provider", so an object missing both reports the missing id.
    const QString id = text("id");
    const QString raw = text("provider");
    std::optional<BusinessSource> source;
    if (raw == QLatin1String(kStripeProvider)) {
        source = stripe(id);
    } else if (raw == QLatin1String(kRevenueCatProvider)) {
        source = revenueCat(id);
    } else if (raw == QLatin1String(kShopifyWebhookProvider)) {
        source = webhook(WebhookProvider::shopify, id);
    } else if (raw == QLatin1String(kRevenueCatWebhookProvider)) {
        source = webhook(WebhookProvider::revenueCat, id);
    } else {
        for (const ProviderRow& row : ProviderKinds::table)
            if (row.single && raw == QLatin1String(row.profileName)) source = single(row.kind);
    }
    if (!source) throw DecodingError(K::dataCorrupted, "A business source names an unknown provider.");
    // A single must carry the literal id "single", which is what toJSON() writes.
    if (source->isSingle() && id != kSingle) throw BusinessProfileError(BusinessProfileError::invalidSource);
    // The other kinds' ids are checked here, so a Stripe id that is neither "legacy" nor UUID text
    // throws invalidSource.
    source->validate();
    return *source;
}

bool operator==(const BusinessSource& a, const BusinessSource& b) {
    if (a.kind_ != b.kind_ || a.id_ != b.id_) return false;
    // The webhook provider counts only for relay sources. qHash likewise sees it only through
    // providerIndex(), so equality and hash agree.
    return a.kind_ != BusinessSource::Kind::relay || a.webhookProvider_ == b.webhookProvider_;
}

size_t qHash(const BusinessSource& source, size_t seed) {
    // Equal sources give an equal index and equal ids, which keeps this consistent with
    // operator==.
    return qHashMulti(seed, providerIndex(source), source.connectionID(), source.projectID());
}
