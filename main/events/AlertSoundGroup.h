#pragma once

#include <optional>

#include <QHashFunctions>
#include <QList>
#include <QString>

// The alert groups a user can give sounds of their own. Stored by raw value
// (the case name) in the preference keys "soundChoice.<raw value>".
class AlertSoundGroup {
public:
    enum Value : unsigned char { sales, renewals, milestones, signups, refunds, other };

    constexpr AlertSoundGroup(Value v) : v_(v) {}
    constexpr operator Value() const { return v_; }

    static const QList<AlertSoundGroup>& allCases();
    static std::optional<AlertSoundGroup> fromRaw(const QString& raw);

    // The group of an event: kinds compare as whole, case-sensitive texts; a
    // win title counts whenever present, even when empty.
    static AlertSoundGroup of(const QString& kind, const std::optional<QString>& winTitle);

    QString rawValue() const;
    QString title() const;

private:
    Value v_;
};

inline size_t qHash(AlertSoundGroup g, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(AlertSoundGroup::Value(g)), seed);
}
