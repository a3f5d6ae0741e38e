#pragma once

#include <QString>

#include "settings/MenuBarMetric.h"
#include "settings/WallSchedule.h"

class Defaults;

// Typed access to the user's preferences over a Defaults store. Nothing is
// cached: every accessor reads or writes the store.
class Settings {
public:
    // Registers the defaults on `d` and migrates the menu-bar figure.
    explicit Settings(Defaults& d);
    static Settings& shared();

    Defaults& defaults() const { return d_; }

    bool showTests() const;
    void setShowTests(bool v);
    bool alwaysVisible() const;
    void setAlwaysVisible(bool v);
    double scale() const;
    void setScale(double v);
    double noteSeconds() const;
    bool showWinAmounts() const;
    void setShowWinAmounts(bool v);
    QString winCardProductName() const;
    // Keeps the first 40 user-perceived characters.
    void setWinCardProductName(const QString& v);
    QString winCardLogoStamp() const;
    void setWinCardLogoStamp(const QString& v);
    MenuBarMetric menuBarMetric() const;
    void setMenuBarMetric(MenuBarMetric m);
    bool refundNotes() const;
    void setRefundNotes(bool v);
    WallSchedule wallSchedule() const;
    void setWallSchedule(const WallSchedule& s);

    static constexpr int kProductNameLimit = 40;
    // The first `limit` grapheme clusters of `text`.
    static QString prefixCharacters(const QString& text, int limit);

private:
    Defaults& d_;
};
