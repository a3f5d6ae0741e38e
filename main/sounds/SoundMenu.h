#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QMetaType>
#include <QObject>

#include "sounds/AlertSounds.h"

class QAction;
class QLabel;
class QMenu;
class QSlider;
class QWidgetAction;

// The "Sound" submenu of the status menu: a choice submenu for all alerts and
// one per alert group, the cha-ching preset and a volume slider. It only
// mirrors the stored preferences, and only when refresh() runs (the status
// menu calls it each time it opens); the choice submenus get their items at
// the first refresh().
class SoundMenu : public QObject {
    Q_OBJECT
public:
    // The data of every choice item: the group it sets (none: all alerts) and the choice.
    struct Pick {
        std::optional<AlertSoundGroup> group;
        SoundChoice choice = SoundChoice::defaultChoice();
    };

    // Over the user's sounds (Settings::shared()) unless given others.
    explicit SoundMenu(QObject* parent = nullptr);
    explicit SoundMenu(AlertSounds sounds, QObject* parent = nullptr);
    ~SoundMenu() override;

    // "Sound", carrying the submenu; the status menu adds it.
    QAction* item() const { return item_; }
    QAction* allRow() const { return allRow_; }
    const std::vector<std::pair<AlertSoundGroup, QAction*>>& groupRows() const { return groupRows_; }
    QAction* chaChingForMoney() const { return chaChingForMoney_; }
    QWidgetAction* volumeRow() const { return volumeRow_; }
    QLabel* volumeLabel() const { return volumeLabel_; }
    QSlider* volumeSlider() const { return volumeSlider_; }

    void refresh();

    // Menu actions. A choice item without a Pick does nothing.
    void pickSound(QAction* item);
    void pickChaChingForMoney();
    // The label follows the knob at once; the volume is stored, logged and
    // previewed only once the knob is let go (or moved by keyboard).
    void volumeMoved();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void markVolumeRow(bool active);
    QMenu* attachChoices(QAction* row);
    // The choice items of a submenu (none: all alerts), once.
    void fillChoices(QMenu* choices, std::optional<AlertSoundGroup> group);

    AlertSounds sounds_;
    std::unique_ptr<QMenu> menu_;
    QAction* item_ = nullptr;
    QAction* allRow_ = nullptr;
    std::vector<std::pair<AlertSoundGroup, QAction*>> groupRows_;
    QAction* chaChingForMoney_ = nullptr;
    QWidgetAction* volumeRow_ = nullptr;
    QLabel* volumeLabel_ = nullptr;
    QSlider* volumeSlider_ = nullptr;
};

Q_DECLARE_METATYPE(SoundMenu::Pick)
