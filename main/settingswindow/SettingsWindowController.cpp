#include "settingswindow/SettingsWindowController.h"

#include <QEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "businessdirectory/BusinessDirectory.h"
#include "platform/HiddenWindow.h"
#include "platform/WindowFit.h"
#include "settingswindow/AppStoreSection.h"
#include "settingswindow/BusinessSettingsSection.h"
#include "settingswindow/LegacyBusinessImportSection.h"
#include "settingswindow/WinCardSection.h"

SettingsWindowController::SettingsWindowController(SettingsSources sources, Options options, QObject* parent)
    : QObject(parent), sources_(std::move(sources)), options_(std::move(options)) {
    if (!sources_.businesses) {
        ownBusinesses_ = BusinessDirectory::ephemeral();
        sources_.businesses = ownBusinesses_.get();
    }
    if (!options_.clock) options_.clock = &Clock::system();
}

SettingsWindowController::~SettingsWindowController() {
    // The sections read the directory: the window goes first.
    delete window_;
}

void SettingsWindowController::build() {
    auto* window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                            Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    window->setWindowTitle(windowTitle);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setObjectName(QStringLiteral("settingsWindow"));
    view_ = new SettingsView(sources_, *options_.clock, window);
    // The win-card section drops its waiting preview and logo chooser.
    if (WinCardSection* winCard = view_->winCardSection())
        connect(this, &SettingsWindowController::settingsWindowWillClose, winCard,
                &WinCardSection::settingsWindowWillClose);
    // The business editor closes its dialogs and chooser and drops a prepared change.
    if (BusinessSettingsSection* business = view_->businessSection())
        connect(this, &SettingsWindowController::settingsWindowWillClose, business,
                &BusinessSettingsSection::settingsWindowWillClose);
    // The App Store section stops a running check and says so.
    if (AppStoreSection* appStore = view_->appStoreSection())
        connect(this, &SettingsWindowController::settingsWindowWillClose, appStore,
                &AppStoreSection::settingsWindowWillClose);
    // The legacy import row closes its panel or confirmation, importing nothing.
    if (LegacyBusinessImportSection* legacyImport = view_->legacyImportSection())
        connect(this, &SettingsWindowController::settingsWindowWillClose, legacyImport,
                &LegacyBusinessImportSection::settingsWindowWillClose);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    window->installEventFilter(this);
    if (options_.prepareWindow) options_.prepareWindow(window);
    window_ = window;
}

void SettingsWindowController::show() {
    const bool first = !window_;
    if (first) build();
    if (!window_->isVisible()) fitAndPlace(first);
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// The scroll height follows the screen the window shows on (read at every
// opening); the size is fixed, as the window is not resizable.
void SettingsWindowController::fitAndPlace(bool first) {
    QScreen* pointer = WindowFit::pointerScreen();
    const bool move = first || (pointer && window_->screen() != pointer);
    QScreen* target = move ? pointer : window_->screen();
    view_->setVisibleHeight(target ? std::optional(target->availableGeometry().height()) : std::nullopt);
    window_->setFixedSize(window_->sizeHint());
    if (!move || !target) return;
    WindowFit::centre(window_, target->availableGeometry());
}

bool SettingsWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close && window_->isVisible())
        Q_EMIT settingsWindowWillClose();
    if (watched == window_ && event->type() == QEvent::Hide) HiddenWindow::releasePixelsOnceHidden(window_);
    return QObject::eventFilter(watched, event);
}

