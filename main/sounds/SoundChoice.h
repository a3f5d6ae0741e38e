#pragma once

#include <optional>

#include <QList>
#include <QString>

// One of the sounds a note can be slapped with. Stored by its raw value (the
// case name), so the names below are part of the preferences format.
class SoundChoice {
public:
    enum Value : unsigned char {
        slap,
        chaChing,
        register_, // "register" is a C++ keyword; its raw value is still "register"
        pop,
        whompWhomp,
        coinDrop,
        coins,
        slotPayout,
        retroCoin,
        levelUp,
        saleChime,
        receiptPrinter,
        off,
    };

    constexpr SoundChoice(Value v) : v_(v) {}
    constexpr operator Value() const { return v_; }

    static constexpr SoundChoice defaultChoice() { return slap; }
    static const QList<SoundChoice>& allCases();
    // Nothing for a text that is no case name.
    static std::optional<SoundChoice> fromRaw(const QString& raw);

    QString rawValue() const;
    // The menu text.
    QString title() const;
    // Base name of the WAV resource that plays this choice; none for the sounds
    // that are made in code, the platform's "Pop" and silence.
    std::optional<QString> recording() const;

private:
    Value v_;
};
