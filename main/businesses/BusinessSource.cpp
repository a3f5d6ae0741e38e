#include "businesses/BusinessSource.h"

#include <array>
#include <utility>

#include <QList>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "businesses/BusinessProfileError.h"
#include "base/DecodingError.h"

namespace {

const QString kLegacy = QStringLiteral("legacy");
const QString kSingle = QStringLiteral("single");

bool isHex(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// The standard 36-character UUID text, hexadecimal digits in either case.
bool isUUIDText(const QString& s) {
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
    for (char32_t c : s.toUcs4()) {
        if (c == U'_' || c == U'-') continue;
        if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) return false;
    }
    return true;
}

// ASCII letters, digits, "_" and "-", at most 128 bytes.
bool isWebhookID(const QString& s) {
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

struct SingleText {
    BusinessSource::Kind kind;
    const char* text;
};
constexpr std::array<SingleText, 6> kSingleTexts = {{
    {BusinessSource::Kind::paddle, "paddle"},
    {BusinessSource::Kind::appStore, "appstore"},
    {BusinessSource::Kind::polar, "polar"},
    {BusinessSource::Kind::lemon, "lemon"},
    {BusinessSource::Kind::dodo, "dodo"},
    {BusinessSource::Kind::whop, "whop"},
}};

constexpr std::array<std::pair<BusinessSource::Provider, const char*>, 10> kProviderRaw = {{
    {BusinessSource::Provider::stripe, "stripe"},
    {BusinessSource::Provider::revenueCat, "revenueCat"},
    {BusinessSource::Provider::shopifyWebhook, "shopifyWebhook"},
    {BusinessSource::Provider::revenueCatWebhook, "revenueCatWebhook"},
    {BusinessSource::Provider::paddle, "paddle"},
    {BusinessSource::Provider::appStore, "appStore"},
    {BusinessSource::Provider::polar, "polar"},
    {BusinessSource::Provider::lemon, "lemon"},
    {BusinessSource::Provider::dodo, "dodo"},
    {BusinessSource::Provider::whop, "whop"},
}};

} // namespace

BusinessSource BusinessSource::stripe(const QString& connectionID) { return BusinessSource(Kind::stripe, connectionID); }

BusinessSource BusinessSource::revenueCat(const QString& projectID) {
    return BusinessSource(Kind::revenueCat, projectID);
}

BusinessSource BusinessSource::webhook(WebhookProvider provider, const QString& connectionID) {
    return BusinessSource(Kind::webhook, connectionID, provider);
}

QString BusinessSource::connectionID() const {
    return kind_ == Kind::stripe || kind_ == Kind::webhook ? id_ : QString();
}

QString BusinessSource::projectID() const { return kind_ == Kind::revenueCat ? id_ : QString(); }

bool BusinessSource::isSingle() const {
    return kind_ != Kind::stripe && kind_ != Kind::revenueCat && kind_ != Kind::webhook;
}

BusinessSource::Provider BusinessSource::provider() const {
    switch (kind_) {
    case Kind::stripe: return Provider::stripe;
    case Kind::revenueCat: return Provider::revenueCat;
    case Kind::webhook:
        return webhookProvider_ == WebhookProvider::shopify ? Provider::shopifyWebhook : Provider::revenueCatWebhook;
    case Kind::paddle: return Provider::paddle;
    case Kind::appStore: return Provider::appStore;
    case Kind::polar: return Provider::polar;
    case Kind::lemon: return Provider::lemon;
    case Kind::dodo: return Provider::dodo;
    case Kind::whop: return Provider::whop;
    }
    return Provider::paddle;
}

bool BusinessSource::isValid() const {
    switch (kind_) {
    case Kind::stripe: return id_ == kLegacy || isUUIDText(id_);
    case Kind::revenueCat: return isProjectID(id_);
    case Kind::webhook: return isWebhookID(id_);
    default: return true;
    }
}

void BusinessSource::validate() const {
    if (!isValid()) throw BusinessProfileError(BusinessProfileError::invalidSource);
}

QString BusinessSource::rawValue(WebhookProvider provider) {
    return provider == WebhookProvider::shopify ? QStringLiteral("shopify") : QStringLiteral("revenuecat");
}

QString BusinessSource::rawValue(Provider provider) {
    for (const auto& [p, raw] : kProviderRaw)
        if (p == provider) return QString::fromLatin1(raw);
    return QString();
}

QString BusinessSource::revenueSourceID() const {
    switch (kind_) {
    case Kind::stripe: return id_ == kLegacy ? QStringLiteral("stripe") : QStringLiteral("stripe:") + id_;
    case Kind::revenueCat: return QStringLiteral("revenuecat:") + id_;
    case Kind::webhook: return QStringLiteral("relay:") + rawValue(webhookProvider_) + QLatin1Char(':') + id_;
    default:
        for (const auto& single : kSingleTexts)
            if (single.kind == kind_) return QString::fromLatin1(single.text);
    }
    return QString();
}

std::optional<BusinessSource> BusinessSource::eventSource(const std::optional<QString>& source,
                                                          const std::optional<QString>& projectID) {
    if (!source) return std::nullopt;
    const QString& s = *source;
    std::optional<BusinessSource> found;
    if (s == QLatin1String("stripe")) {
        found = stripe(kLegacy);
    } else if (s == QLatin1String("revenuecat")) {
        if (!projectID) return std::nullopt;
        found = revenueCat(*projectID);
    } else if (s.startsWith(QLatin1String("stripe:"))) {
        found = stripe(s.mid(7));
    } else if (s.startsWith(QLatin1String("relay:shopify:"))) {
        found = webhook(WebhookProvider::shopify, s.mid(14));
    } else if (s.startsWith(QLatin1String("relay:revenuecat:"))) {
        found = webhook(WebhookProvider::revenueCat, s.mid(17));
    } else {
        for (const auto& single : kSingleTexts)
            if (s == QLatin1String(single.text)) found = BusinessSource(single.kind);
    }
    if (!found || !found->isValid()) return std::nullopt;
    return found;
}

nlohmann::json BusinessSource::toJSON() const {
    validate();
    return {{"provider", rawValue(provider()).toStdString()},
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
    const QString id = text("id");
    const QString raw = text("provider");
    std::optional<Provider> provider;
    for (const auto& [p, name] : kProviderRaw)
        if (raw == QLatin1String(name)) provider = p;
    if (!provider) throw DecodingError(K::dataCorrupted, "A business source names an unknown provider.");

    std::optional<BusinessSource> source;
    switch (*provider) {
    case Provider::stripe: source = stripe(id); break;
    case Provider::revenueCat: source = revenueCat(id); break;
    case Provider::shopifyWebhook: source = webhook(WebhookProvider::shopify, id); break;
    case Provider::revenueCatWebhook: source = webhook(WebhookProvider::revenueCat, id); break;
    case Provider::paddle: source = paddle(); break;
    case Provider::appStore: source = appStore(); break;
    case Provider::polar: source = polar(); break;
    case Provider::lemon: source = lemon(); break;
    case Provider::dodo: source = dodo(); break;
    case Provider::whop: source = whop(); break;
    }
    if (source->isSingle() && id != kSingle) throw BusinessProfileError(BusinessProfileError::invalidSource);
    source->validate();
    return *source;
}

bool operator==(const BusinessSource& a, const BusinessSource& b) {
    if (a.kind_ != b.kind_ || a.id_ != b.id_) return false;
    return a.kind_ != BusinessSource::Kind::webhook || a.webhookProvider_ == b.webhookProvider_;
}

size_t qHash(const BusinessSource& source, size_t seed) {
    return qHashMulti(seed, static_cast<int>(source.provider()), source.connectionID(), source.projectID());
}
