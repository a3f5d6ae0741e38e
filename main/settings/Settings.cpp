/*
 * Typed getters and setters over one Defaults store, each of which reads or writes the store on
 * every call. The constructor registers fallback values for the keys and then runs the menu-bar
 * migration on that store. shared() builds one instance over the standard store on first use. Some
 * values are shaped on the way through: the product name is cut to whole characters on write, and
 * the menu-bar figure and sales-wall schedule are checked on read and replaced when invalid.
 */
#include "settings/Settings.h"

#include <QTextBoundaryFinder>

#include "platform/Defaults.h"
#include "settings/RefundPrefs.h"

Settings::Settings(Defaults& d) : d_(d) {
    // These are the values read when nothing is stored; the three salesWall numbers match
    // WallSchedule::fridayEvening().
    d_.registerDefaults({
        {"sound", true},
        {"showTests", true},
        {"alwaysVisible", true},
        {"scale", 4.0},
        {"noteSeconds", 0.0},
        {"showWinAmounts", false},
        {"winCardProductName", ""},
        {"winCardLogoStamp", ""},
        {"salesWallOn", true},
        {"salesWallWeekday", 6},
        {"salesWallHour", 17},
        {"salesWallMinute", 0},
        {"sendUsageCounts", true},
    });
    MenuBarMetrics::migrate(d_);
}

Settings& Settings::shared() {
    // Built once, on the first call, over the standard store, and never deleted.
    static Settings* s = new Settings(Defaults::standard());
    return *s;
}

bool Settings::showTests() const { return d_.boolValue(QStringLiteral("showTests")); }
void Settings::setShowTests(bool v) { d_.setBool(QStringLiteral("showTests"), v); }
bool Settings::alwaysVisible() const { return d_.boolValue(QStringLiteral("alwaysVisible")); }
void Settings::setAlwaysVisible(bool v) { d_.setBool(QStringLiteral("alwaysVisible"), v); }
double Settings::scale() const { return d_.doubleValue(QStringLiteral("scale")); }
void Settings::setScale(double v) { d_.setDouble(QStringLiteral("scale"), v); }
double Settings::noteSeconds() const { return d_.doubleValue(QStringLiteral("noteSeconds")); }
bool Settings::showWinAmounts() const { return d_.boolValue(QStringLiteral("showWinAmounts")); }
void Settings::setShowWinAmounts(bool v) { d_.setBool(QStringLiteral("showWinAmounts"), v); }

QString Settings::winCardProductName() const {
    return d_.stringValue(QStringLiteral("winCardProductName")).value_or(QString());
}

void Settings::setWinCardProductName(const QString& v) {
    // The name is cut on write, so the stored value never holds more than kProductNameLimit
    // grapheme clusters.
    d_.setString(QStringLiteral("winCardProductName"), prefixCharacters(v, kProductNameLimit));
}

QString Settings::winCardLogoStamp() const {
    return d_.stringValue(QStringLiteral("winCardLogoStamp")).value_or(QString());
}

void Settings::setWinCardLogoStamp(const QString& v) { d_.setString(QStringLiteral("winCardLogoStamp"), v); }

MenuBarMetric Settings::menuBarMetric() const {
    // An absent key and a raw value that fromRaw doesn't recognise both read as off.
    const auto raw = d_.stringValue(MenuBarMetrics::key);
    if (!raw) return MenuBarMetric::off;
    return MenuBarMetrics::fromRaw(*raw).value_or(MenuBarMetric::off);
}
void Settings::setMenuBarMetric(MenuBarMetric m) { d_.setString(MenuBarMetrics::key, MenuBarMetrics::rawValue(m)); }

bool Settings::refundNotes() const { return d_.boolValue(RefundPrefs::key()); }
void Settings::setRefundNotes(bool v) { d_.setBool(RefundPrefs::key(), v); }

WallSchedule Settings::wallSchedule() const {
    // Values beyond int range count as out of range, not as wrapped numbers.
    auto small = [this](const char* key) {
        const qint64 v = d_.integerValue(QString::fromLatin1(key));
        // For example, a stored hour of 5000 becomes -1 here, and clamped() then turns it into 17.
        return (v < -1000 || v > 1000) ? -1 : static_cast<int>(v);
    };
    WallSchedule s;
    s.enabled = d_.boolValue(QStringLiteral("salesWallOn"));
    s.weekday = small("salesWallWeekday");
    s.hour = small("salesWallHour");
    s.minute = small("salesWallMinute");
    return s.clamped();
}

void Settings::setWallSchedule(const WallSchedule& s) {
    // The schedule is written as given, without clamping; wallSchedule() clamps it when read back.
    d_.setBool(QStringLiteral("salesWallOn"), s.enabled);
    d_.setInteger(QStringLiteral("salesWallWeekday"), s.weekday);
    d_.setInteger(QStringLiteral("salesWallHour"), s.hour);
    d_.setInteger(QStringLiteral("salesWallMinute"), s.minute);
}

QString Settings::prefixCharacters(const QString& text, int limit) {
    // Each toNextBoundary call moves one grapheme cluster forward from the start, so pos is the
    // code-unit end of the count-th cluster. If the text runs out first (next is -1), the whole
    // text comes back: a 3-character name with limit 40 is unchanged, and limit 0 gives an empty
    // string. Cutting at a cluster boundary keeps an accented letter or a combined emoji whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype pos = 0;
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) return text;
        pos = next;
        ++count;
    }
    return text.left(pos);
}
