#pragma once

#include "settingswindow/SectionFrame.h"
#include <QString>

#include "settingswindow/WinCardBrandBlock.h"

class Clock;
class QCheckBox;
class QLabel;
class QLineEdit;
class Settings;
class Sleeper;

// The "Win cards" section of the Settings window: the product name printed on
// cards (at most 40 characters as the user sees them), the product logo, the
// amounts switch, and a live preview of a sample milestone card drawn with
// them. The name, the logo stamp and the switch are bound to the user
// defaults ("winCardProductName", "winCardLogoStamp", "showWinAmounts"); a
// write of any other setting leaves the preview alone. The brand itself is
// the application's brand store, reached through `store`. Main thread only.
struct WinCardSectionOptions {
    // Times the wait after typing (the real clock when null).
    Sleeper* sleeper = nullptr;
    // "Now" for the sample card's date (the system clock when null).
    const Clock* clock = nullptr;
};

class WinCardSection : public SectionFrame {
    Q_OBJECT
public:
    using Options = WinCardSectionOptions;

    WinCardSection(Settings& settings, WinCardBrandSource store, Options options = {},
                   QWidget* parent = nullptr);

    // The Settings window is about to close: the waiting preview refresh and
    // an open logo chooser are dropped.
    void settingsWindowWillClose();

    // The sample milestone: the $1k club, dated now, with $1,240.00 when
    // amounts are shown.
    WinCardSpec sampleCard() const;

    WinCardBrandBlock* brandBlock() const { return block_; }
    QLineEdit* nameField() const { return nameField_; }
    QLabel* counter() const { return counter_; }
    QLabel* pixelLettersHint() const { return pixelHint_; }
    QCheckBox* amountSwitch() const { return amountSwitch_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The name rule: a text over 40 characters is replaced in the field by
    // its first 40, which arrive as a change of their own (false); any other
    // is stored and counted (true).
    bool keepName(const QString& text);
    void nameChanged(const QString& text);
    void amountsToggled(bool on);
    // Some setting was written, by anyone: follows the three this section shows.
    void settingsChanged();

    Settings& settings_;
    const Clock& clock_;
    // The stamp and switch the preview was last refreshed for.
    QString seenStamp_;
    bool seenAmounts_ = false;

    QLineEdit* nameField_ = nullptr;
    QLabel* counter_ = nullptr;
    QLabel* pixelHint_ = nullptr;
    QCheckBox* amountSwitch_ = nullptr;
    WinCardBrandBlock* block_ = nullptr;
};
