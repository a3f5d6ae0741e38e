/*
 * Builds the Sound submenu once in the constructor, then keeps it in step with AlertSounds only
 * through refresh(). Choice items carry a Pick in their data. pickSound and pickChaChingForMoney
 * write through AlertSounds, log the change and preview it with Sounds::playImpact. The volume row
 * is a slider inside a QWidgetAction, which the event filter and the hovered handler make
 * reachable from the keyboard.
 */
#include "sounds/SoundMenu.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <QWidget>
#include <QWidgetAction>

#include "base/Log.h"
#include "settings/Settings.h"
#include "sounds/AlertSounds.h"
#include "sounds/Sounds.h"

namespace {

QString volumeText(int v) { return QStringLiteral("Volume: %1%").arg(v); }

} // namespace

// Delegates with an AlertSounds over the shared settings' defaults.
SoundMenu::SoundMenu(QObject* parent) : SoundMenu(AlertSounds(Settings::shared().defaults()), parent) {}

SoundMenu::SoundMenu(AlertSounds sounds, QObject* parent)
    : QObject(parent), sounds_(sounds), menu_(std::make_unique<QMenu>(QStringLiteral("Sound"))) {
    item_ = menu_->menuAction();

    allRow_ = new QAction(QStringLiteral("All alerts"), menu_.get());
    attachChoices(allRow_);
    menu_->addAction(allRow_);
    menu_->addSeparator();

    for (AlertSoundGroup group : AlertSoundGroup::allCases()) {
        auto* row = new QAction(group.title(), menu_.get());
        attachChoices(row);
        menu_->addAction(row);
        // refresh() walks these pairs to set each row's text and checks, in the order of
        // AlertSoundGroup::allCases.
        groupRows_.emplace_back(group, row);
    }

    menu_->addSeparator();
    chaChingForMoney_ =
        new QAction(QStringLiteral("Cha-ching for sales and renewals, Slap for the rest"), menu_.get());
    // refresh() sets its check mark again from the stored choices, so the toggle Qt applies on a
    // click lasts only until the menu next opens.
    chaChingForMoney_->setCheckable(true);
    connect(chaChingForMoney_, &QAction::triggered, this, [this] { pickChaChingForMoney(); });
    menu_->addAction(chaChingForMoney_);
    menu_->addSeparator();

    auto* box = new QWidget;
    auto* stack = new QVBoxLayout(box);
    stack->setSpacing(4);
    stack->setContentsMargins(14, 4, 14, 6);
    // Label and slider show the default until the first refresh() puts in the stored volume.
    volumeLabel_ = new QLabel(volumeText(AlertSounds::defaultVolume));
    volumeLabel_->setTextFormat(Qt::PlainText);
    volumeLabel_->setFont(menu_->font());
    QPalette secondary = volumeLabel_->palette();
    // The label takes the disabled text colour so that it reads as secondary.
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::Disabled, QPalette::WindowText));
    volumeLabel_->setPalette(secondary);
    volumeSlider_ = new QSlider(Qt::Horizontal);
    volumeSlider_->setRange(0, 100);
    volumeSlider_->setValue(AlertSounds::defaultVolume);
    volumeSlider_->setTracking(true);
    volumeSlider_->setFixedWidth(232);
    volumeSlider_->setAccessibleName(QStringLiteral("Volume"));
    stack->addWidget(volumeLabel_, 0, Qt::AlignLeft);
    stack->addWidget(volumeSlider_, 0, Qt::AlignLeft);
    // The height comes from the layout when the menu first lays the row out:
    // measuring text here would load the fonts at every launch.
    box->setFixedWidth(260);
    // Tracking makes valueChanged fire during a drag so the label can follow. sliderReleased is
    // connected too, since releasing at the last tracked value emits no further valueChanged, and
    // the store only happens once the knob is up.
    connect(volumeSlider_, &QSlider::valueChanged, this, [this] { volumeMoved(); });
    connect(volumeSlider_, &QSlider::sliderReleased, this, [this] { volumeMoved(); });

    volumeRow_ = new QWidgetAction(menu_.get());
    volumeRow_->setText(QStringLiteral("Volume"));
    volumeRow_->setDefaultWidget(box);
    menu_->addAction(volumeRow_);
    // From the keyboard the row is reached like any item: the slider then
    // takes the keys (and shows its focus), except Up and Down, which stay
    // the menu's so that it can be left again.
    connect(menu_.get(), &QMenu::hovered, this, [this](QAction* a) {
        // Hovering the volume row gives the slider focus; hovering another item takes focus back
        // only if the slider holds it.
        const bool here = a == volumeRow_;
        markVolumeRow(here);
        if (here) volumeSlider_->setFocus(Qt::TabFocusReason);
        else if (menu_->focusWidget() == volumeSlider_) volumeSlider_->clearFocus();
    });
    connect(menu_.get(), &QMenu::aboutToHide, volumeSlider_, [this] {
        // Closing the menu drops the highlight and the focus, so the row does not stay marked.
        markVolumeRow(false);
        volumeSlider_->clearFocus();
    });
    volumeSlider_->installEventFilter(this);
}

// The row under the menu's highlight, as the item the keys are on.
void SoundMenu::markVolumeRow(bool active) {
    QWidget* box = volumeRow_->defaultWidget();
    // Auto-fill must be on for the Highlight background role to be painted at all.
    box->setAutoFillBackground(active);
    box->setBackgroundRole(active ? QPalette::Highlight : QPalette::Window);
    volumeLabel_->setForegroundRole(active ? QPalette::HighlightedText : QPalette::WindowText);
}

bool SoundMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == volumeSlider_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            // Up and Down go to the menu, and returning true keeps the slider from also changing
            // its value.
            QCoreApplication::sendEvent(menu_.get(), event);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

SoundMenu::~SoundMenu() = default;

QMenu* SoundMenu::attachChoices(QAction* row) {
    // Its items come with the first refresh(), when the status menu first
    // opens: seven submenus of thirteen choices are about 100 KB, and most
    // launches never open the menu.
    auto* choices = new QMenu(menu_.get());
    row->setMenu(choices);
    return choices;
}

void SoundMenu::fillChoices(QMenu* choices, std::optional<AlertSoundGroup> group) {
    // A submenu that already has items is left alone, so each one is filled only once.
    if (!choices->isEmpty()) return;
    for (SoundChoice choice : SoundChoice::allCases()) {
        QAction* a = choices->addAction(choice.title());
        a->setCheckable(true);
        a->setData(QVariant::fromValue(Pick{group, choice}));
        connect(a, &QAction::triggered, this, [this, a] { pickSound(a); });
    }
}

void SoundMenu::refresh() {
    // With no common choice, no All alerts item is checked and the row shows just its name.
    const std::optional<SoundChoice> common = sounds_.common();
    allRow_->setText(common ? QStringLiteral("All alerts: ") + common->title() : QStringLiteral("All alerts"));
    fillChoices(allRow_->menu(), std::nullopt);
    for (QAction* a : allRow_->menu()->actions())
        a->setChecked(common && a->data().value<Pick>().choice == *common);

    for (const auto& [group, row] : groupRows_) {
        const SoundChoice choice = sounds_.choice(group);
        row->setText(group.title() + QStringLiteral(": ") + choice.title());
        fillChoices(row->menu(), group);
        for (QAction* a : row->menu()->actions()) a->setChecked(a->data().value<Pick>().choice == choice);
    }

    chaChingForMoney_->setChecked(sounds_.isChaChingForMoney());

    const int v = sounds_.volume();
    // Without the blocker, setValue would emit valueChanged, and volumeMoved would store, log and
    // preview the volume every time the menu opens.
    const QSignalBlocker quiet(volumeSlider_); // showing the stored value is not a move
    volumeSlider_->setValue(v);
    volumeLabel_->setText(volumeText(v));
}

void SoundMenu::pickSound(QAction* item) {
    if (!item || !item->data().canConvert<Pick>()) return;
    const Pick pick = item->data().value<Pick>();
    // A Pick without a group comes from the All alerts submenu and replaces every group's choice.
    if (!pick.group) {
        sounds_.setAll(pick.choice);
        log(QStringLiteral("sound: all ") + pick.choice.rawValue());
    } else {
        sounds_.set(pick.choice, *pick.group);
        log(QStringLiteral("sound: ") + pick.group->rawValue() + QLatin1Char(' ') + pick.choice.rawValue());
    }
    // The preview plays the picked choice, so picking Off plays nothing.
    Sounds::playImpact(pick.choice);
}

void SoundMenu::pickChaChingForMoney() {
    sounds_.useChaChingForMoney();
    log(QStringLiteral("sound: cha-ching for sales and renewals, slap for the rest"));
    Sounds::playImpact(SoundChoice::chaChing);
}

void SoundMenu::volumeMoved() {
    // The slider's range is already 0 to 100; clamping follows the same rule as a stored value.
    const int v = AlertSounds::clampVolume(volumeSlider_->value());
    volumeLabel_->setText(volumeText(v));
    if (volumeSlider_->isSliderDown()) return; // still being dragged
    sounds_.setVolume(v);
    log(QStringLiteral("sound: volume %1").arg(v));
    // The preview uses the sales group's choice at the new volume, so it is silent when sales is
    // set to Off.
    Sounds::playImpact(sounds_.choice(AlertSoundGroup::sales));
}
