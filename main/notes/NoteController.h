#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QStringList>

#include "base/Clock.h"
#include "events/MonkeyEvent.h"
#include "platform/Timeline.h"
#include "notes/NotePresentationSnapshot.h"
#include "wincards/CardCopyOpen.h"
#include "wincards/CardSharePicker.h"
#include "wincards/WinCardSpec.h"

class Layer;
class LayerHostView;
class OverlayPanel;
class QFileDialog;
class QMenu;
class QWidget;
class Settings;

// One screen as the note placement sees it: frame and visible frame, y-up.
struct NoteScreen {
    QRectF frame;
    QRectF visibleFrame;
};

// What the controller reads from the outside world; the defaults are the real
// timeline, screens and clock, and no brand of the application's own.
struct NoteEnvironment {
    Timeline* timeline = nullptr; // Timeline::main() when null
    std::function<std::vector<NoteScreen>()> screens;
    const Clock* clock = nullptr; // Clock::system() when null
    // The application's own brand, used when neither a snapshot nor the
    // presentation callback brands a note.
    std::function<std::optional<WinCardBrand>()> defaultBrand;
    // Opens the share window that posts a card to a network (none: X); the
    // application wires it, since that window lives above the notes.
    std::function<void(const WinCardSpec& card, const WinCardBrand& brand,
                       const std::optional<CardCopyOpenService>& service, bool showAmount)>
        post;
    // Counts one share of a card (its card and network tokens).
    std::function<void(const QString& card, const QString& network)> countShare;
    // The share picker and its services (tests give fakes); the desktop's when unset.
    CardShareSession::Parts shareParts;
};

// Puts one note on the screen at a time: renders it, places it in its own
// transparent overlay panel beside the monkey's hand, slaps it in, and keeps it
// until its display time runs out or it is clicked; then it falls and fades and
// the caller is told through `onClose`. Shareable notes (sales, renewals,
// milestones) get a "Share" chip below the paper whose menu offers the note's
// win card to the share picker, copies it, saves it as a PNG or posts it to X
// and the other networks through the share window. While the pointer rests on the note or a share
// is under way the note does not time out. Main thread only.
class NoteController : public QObject {
    Q_OBJECT
public:
    // Brands a note (brand and business label) when no snapshot is given.
    using Presentation = std::function<NotePresentationSnapshot(const MonkeyEvent&)>;

    explicit NoteController(Settings& settings, NoteEnvironment env = {}, QObject* parent = nullptr);
    ~NoteController() override;

    Presentation presentation;

    // Replaces any note on screen (finishing it and calling its `onClose`
    // first) with the note of `event`. `handAt`: the hand's screen point (y-up);
    // none places the note near the monkey's corner. `seconds` <= 0 or not
    // finite: no time-out. `onClose` runs exactly once, when the note is gone.
    void show(const MonkeyEvent& event, std::optional<QPointF> handAt, double seconds,
              std::optional<NotePresentationSnapshot> presentationOverride, std::function<void()> onClose);
    // Lets the note fall and fade, then removes it ("click", "timeout").
    // Nothing when no note is up or it is already closing.
    void close(const QString& reason);
    // The screens changed and the monkey went to its corner of the new main
    // screen: the note on screen, if any, goes where the same slap would put it
    // now (its hand point as far from that corner as before, kept inside the
    // visible frame as a new note is).
    void followScreens();

    // The panel's frame (y-up) for a note image of `noteSize` points and a hand
    // at `hand`, kept inside the visible frame of the screen holding the hand.
    static QRectF panelFrame(QSizeF noteSize, bool canShare, QPointF hand, const std::vector<NoteScreen>& screens);
    // Where a note goes when there is no hand point: below the monkey's corner
    // (top right of the first screen's visible frame).
    static QPointF fallbackHand(const std::vector<NoteScreen>& screens);
    // The monkey's corner: the top right of the first screen's visible frame
    // (the origin without a screen).
    static QPointF monkeyCorner(const std::vector<NoteScreen>& screens);
    // Every screen, y-up.
    static std::vector<NoteScreen> currentScreens();

    // The share menu: "Share…", "Copy image", "Save image…", "Post to X" and
    // "Post to <network>" for each composer network, each acting on `target`.
    // The caller owns it.
    static QMenu* makeShareMenu(NoteController* target);

    // The note's win card with or without amounts.
    WinCardSpec cardSpec(bool showAmount) const;
    // The share menu's actions.
    void shareCard(); // the picker opens once the menu has closed
    void copyCard();
    void saveCard();
    void postCard(); // to X
    void postCardTo(const QString& rawService);
    // What a click on the chip does: opens the share menu below the note.
    void openShareMenu();

    // State, for the wiring and tests.
    OverlayPanel* panel() const { return panel_.get(); }
    Layer* note() const { return note_; }
    LayerHostView* hostView() const { return host_; }
    QWidget* hitView() const { return hitView_; }
    QWidget* shareChip() const { return chip_; }
    QMenu* shareMenu() const;
    QFileDialog* saveDialog() const;
    bool isClosing() const { return closing_; }
    bool isHovering() const { return hovering_; }
    bool isSharing() const { return sharing_; }
    bool canShare() const { return shareTitle_.has_value(); }
    bool hasTimer() const { return timer_ != 0; }
    const std::vector<std::unique_ptr<CardShareSession>>& shareSessions() const { return shareSessions_.sessions(); }
    const std::optional<WinCardBrand>& frozenBrand() const { return frozenBrand_; }

private:
    void finishNow();
    void schedule(double seconds);
    void setHovering(bool on) { hovering_ = on; }
    void shareMenuClosed(quint64 generation);
    QByteArray cardPNG() const;
    void beginShare();

    Settings& settings_;
    NoteEnvironment env_;
    Timeline& timeline_;
    const Clock& clock_;

    std::unique_ptr<OverlayPanel> panel_;
    std::unique_ptr<Layer> root_; // outlives the host view that paints it
    Layer* note_ = nullptr;
    LayerHostView* host_ = nullptr;
    QWidget* hitView_ = nullptr;
    QWidget* chip_ = nullptr;
    QPointer<QWidget> menu_;       // the open share menu
    QPointer<QWidget> saveDialog_; // the open save dialog
    Timeline::Id timer_ = 0;
    std::function<void()> onClose_;
    QSizeF noteSize_;       // the note image's size, in points
    QPointF handFromCorner_; // the hand point less the monkey's corner, when the note was shown
    quint64 generation_ = 0; // one per shown note; late callbacks of an older note check it
    bool closing_ = false;
    bool hovering_ = false;
    bool sharing_ = false;
    bool saving_ = false; // a save dialog of the current note is open
    bool offeringShare_ = false; // "Share…" was chosen in the menu just closed
    CardShareSessionList shareSessions_; // open pickers, until they finish

    std::optional<QString> shareTitle_;
    std::optional<double> shareAmount_;
    std::optional<QString> shareCurrency_;
    std::optional<QStringList> shareLinesFull_;
    std::optional<QStringList> shareLinesPlain_;
    std::optional<QString> shareSubtitle_;
    std::optional<QString> shareOutfit_;
    Instant shareDate_;
    std::optional<WinCardBrand> frozenBrand_;
};
