/*
 * Shared helpers for the business tests: fixed UUIDs and stripe ids numbered by n, fixture
 * loading, and wrappers that turn a thrown error into a value a test can check.
 */
#pragma once

#include <functional>
#include <optional>

#include <QFile>
#include <QUuid>

#include "base/DecodingError.h"
#include "businesses/BusinessProfileError.h"
#include "businesses/BusinessProfilesDocument.h"

namespace business_test {

// n fills the last group as 12 zero-padded decimal digits; for example, uuid(7) ends in
// "000000000007".
inline QUuid uuid(int n) {
    return QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

inline QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(BONKBELL_TEST_DATA "/businesses/fixtures/") + QLatin1String(name));
    // An unopenable file yields an empty array, so a missing fixture reads as empty input.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The case a call threw, or none when it did not throw a BusinessProfileError.
inline std::optional<BusinessProfileError::Case> errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const BusinessProfileError& e) {
        return e.value();
    } catch (...) {
    }
    return std::nullopt;
}

// Only a DecodingError counts; success or any other exception returns false.
inline bool decodingFails(const QByteArray& bytes) {
    try {
        BusinessProfilesDocument::decode(bytes);
    } catch (const DecodingError&) {
        return true;
    } catch (...) {
    }
    return false;
}

inline BusinessProfile business(int n, const QString& name, QList<BusinessSource> sources = {},
                                BusinessBrandReference brand = {}) {
    return BusinessProfile{uuid(n), name, std::move(sources), brand, 0, std::nullopt};
}

// Builds a UUID-shaped, and so valid, stripe id whose last group is n padded as in uuid(n).
inline BusinessSource stripe(int n) {
    return BusinessSource::stripe(QStringLiteral("0F8FAD5B-D9CB-469F-A165-%1").arg(n, 12, 10, QLatin1Char('0')));
}

} // namespace business_test
