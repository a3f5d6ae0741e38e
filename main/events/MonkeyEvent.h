#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "base/Clock.h"
#include "base/Instant.h"
#include "events/LedgerPart.h"

class AlertSoundGroup;

// Optional arguments of MonkeyEvent::now(); everything absent unless given.
struct MonkeyEventNowOptions {
    std::optional<QString> who;
    std::optional<QString> detail;
    bool test = false;
    std::optional<double> amount;
    std::optional<QString> currency;
    std::optional<QString> source;
    std::optional<QString> externalID;
    std::optional<qint64> units;
    std::optional<bool> aggregate;
    std::optional<QList<LedgerPart>> moneyParts;
    std::optional<QString> ledgerDay;
    std::optional<QString> sourceProjectID;
    bool demo = false;
    std::optional<qint64> madeAt;
};

// The record of one note to slap. Its JSON form is also the inbox file format.
struct MonkeyEvent {
    QString kind;
    QString headline;
    std::optional<QString> who;
    std::optional<QString> detail;
    std::optional<bool> test;
    std::optional<QString> at;
    std::optional<double> amount;
    std::optional<QString> currency;
    std::optional<QString> source;
    std::optional<QString> sourceProjectID;
    std::optional<QString> externalID; // "id" in JSON
    std::optional<qint64> units;
    std::optional<bool> aggregate;
    std::optional<QList<LedgerPart>> moneyParts;
    std::optional<QString> ledgerDay;
    std::optional<QString> winTitle;
    std::optional<double> winAmount;
    std::optional<QString> winCurrency;
    std::optional<QStringList> winLinesFull;
    std::optional<QStringList> winLinesPlain;
    std::optional<QString> winSubtitle;
    std::optional<QString> winOutfit; // never in JSON
    std::optional<bool> demo;
    // When the provider made the sale, Unix seconds on the provider's own
    // clock ("madeAt"); absent when the provider does not say. A business
    // whose baseline counted the source's history up to a later sale counts
    // no sale made at or before that one again.
    std::optional<qint64> madeAt;

    using NowOptions = MonkeyEventNowOptions;

    // An event stamped with the current time ("test" always stored, "demo"
    // only when true).
    static MonkeyEvent now(const QString& kind, const QString& headline, const NowOptions& options = {},
                           const Clock& clock = Clock::system());

    bool isTest() const { return test.value_or(false); }
    bool isDemo() const { return demo.value_or(false); }
    bool isMoney() const;
    // The alert group whose sound this event plays (defined with AlertSoundGroup).
    AlertSoundGroup soundGroup() const;
    // The instant of `at`, parsed afresh: without fraction first, then with.
    std::optional<Instant> date() const;

    // Throws LedgerEncodingError when an amount is not a finite number.
    nlohmann::json toJson() const;
    // Fails (with a reason) when "kind" or "headline" is missing or not text,
    // or a known key has the wrong JSON type.
    static std::optional<MonkeyEvent> fromJson(const nlohmann::json& v, QString* error = nullptr);
    // The record in an inbox file's text; fails (with a reason) as fromJson
    // does, and for text that is not JSON or nests deeper than
    // JsonText::kMaxDepth.
    static std::optional<MonkeyEvent> fromBytes(const QByteArray& bytes, QString* error = nullptr);
};
