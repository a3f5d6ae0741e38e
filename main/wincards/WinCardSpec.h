#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

// What a win card says, independent of how it is drawn. The one card format of
// the whole system, in memory and as JSON.
struct WinCardSpec {
    static constexpr int width = 1200;
    static constexpr int height = 675;

    QString title;
    QString dateText;
    std::optional<QString> amountText; // already formatted with its currency
    QStringList lines;                 // detail lines; empty texts are skipped by the layout
    std::optional<QString> subtitle;
    std::optional<QString> extra; // a short line under the amount

    // The spoken description of a club card (one with a subtitle); nothing
    // for other cards.
    std::optional<QString> clubAccessibilityLabel(const std::optional<QString>& product) const;

    // Keys in field order; absent optional fields are left out, "lines" never is.
    nlohmann::ordered_json toJson() const;
    QByteArray toJsonText() const;
    // A missing required key or a value of the wrong type is an error (its
    // message goes to `error`); an absent or null optional key gives an absent
    // field; unknown keys are ignored.
    static std::optional<WinCardSpec> fromJson(const nlohmann::json& json, QString* error = nullptr);
    static std::optional<WinCardSpec> fromJsonText(const QByteArray& text, QString* error = nullptr);

    friend bool operator==(const WinCardSpec&, const WinCardSpec&) = default;
};

// Which frame of the card a logo was fitted to: 300 x 300 or 440 x 200.
enum class WinCardLogoBox { square, wide };

// A decoded logo: RGBA rows from the top, colour premultiplied by alpha.
struct WinCardLogo {
    int width = 0;
    int height = 0;
    WinCardLogoBox box = WinCardLogoBox::square;
    std::vector<std::uint8_t> rgba; // width x height x 4 bytes

    friend bool operator==(const WinCardLogo&, const WinCardLogo&) = default;
};

// Who a card is for: the product name (already cleaned) and the logo.
struct WinCardBrand {
    std::optional<QString> name;
    std::optional<WinCardLogo> logo;

    bool isEmpty() const { return (!name || name->isEmpty()) && !logo; }

    friend bool operator==(const WinCardBrand&, const WinCardBrand&) = default;
};
