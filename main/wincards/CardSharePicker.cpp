/*
 * Offers one written card image through a pop-up menu of share services and removes its temporary
 * file afterwards. CardShareSession::prepare writes the PNG, show() asks the picker to present the
 * service list, chosen() runs the picked service's perform, and serviceDone() and finish() report
 * a refusal and remove the file, either at once or after handOffKeepMs_ when another program was
 * given it. Session steps check finished_, so late reports from a menu, a process or a D-Bus reply
 * do nothing once the session has ended. CardShareSessionList owns sessions and deletes each from
 * its onFinish callback.
 */
#include "wincards/CardSharePicker.h"

#include <algorithm>

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include "base/Log.h"
#include "platform/DesktopOpen.h"
#include "platform/ScreenSpace.h"
#include "wincards/CardShareCopy.h"
#include "wincards/ShareLink.h"

CardSharePicker::~CardSharePicker() = default;

// Closing first disconnects and hides a menu that is still open, so it never reports after the
// picker is gone.
CardShareMenuPicker::~CardShareMenuPicker() { close(); }

QMenu* CardShareMenuPicker::menu() const { return menu_.data(); }

void CardShareMenuPicker::present(const QRect& anchor, const QList<CardShareService>& services,
                                  std::function<void(std::optional<int> index)> chosen) {
    // A second present replaces the first menu; close() disconnects it, so the old menu's pending
    // report never runs.
    close();
    auto* menu = new QMenu;
    // When the user closes the menu it deletes itself, and the QPointer in menu_ then reads null.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // One report per menu: the chosen item's trigger comes before the hide's
    // queued look, so whichever comes first wins.
    auto report = std::make_shared<std::function<void(std::optional<int>)>>(std::move(chosen));
    for (int i = 0; i < services.size(); ++i) {
        QObject::connect(menu->addAction(services[i].title), &QAction::triggered, menu, [report, i] {
            // std::exchange empties the shared function before calling it, so whichever of trigger
            // or dismissal arrives second finds nothing to call.
            if (auto fn = std::exchange(*report, nullptr)) fn(i);
        });
    }
    QObject::connect(menu, &QMenu::aboutToHide, menu, [report, menu] {
        QTimer::singleShot(0, menu, [report] {
            if (auto fn = std::exchange(*report, nullptr)) fn(std::nullopt);
        });
    });
    // Recorded before popup so that close() can reach the menu while it is open.
    menu_ = menu;
    // popup does not block: present returns at once and the report comes later from the event
    // loop.
    menu->popup(anchor.bottomLeft());
}

void CardShareMenuPicker::close() {
    // No menu, or one the QPointer saw deleted, makes close a no-op, so repeated calls are
    // harmless.
    if (!menu_) return;
    QMenu* menu = menu_.data();
    menu_ = nullptr;
    // Clearing menu_ and dropping every connection first means the hide below fires no aboutToHide
    // report: close never reports.
    menu->disconnect();
    menu->hide();
    menu->deleteLater();
}

namespace CardShareServices {
namespace {

// The clipboard takes ownership of the QMimeData, so the callers never delete it.
void copyMime(QMimeData* data) { QGuiApplication::clipboard()->setMimeData(data); }

} // namespace

// With caption "Won" and link L the result is "Won\nL"; a caption already containing L is returned
// as it is; no caption or an empty one gives L alone.
QString textAndLink(const CardShareItems& items) {
    const QString link = items.link.toString(QUrl::FullyEncoded);
    if (!items.caption || items.caption->isEmpty()) return link;
    if (items.caption->contains(link)) return *items.caption;
    return *items.caption + '\n' + link;
}

QStringList emailArguments(const CardShareItems& items) {
    // Subject, body and attachment each follow their own flag as separate arguments, so spaces or
    // quotes in them need no escaping.
    return {QStringLiteral("--utf8"), QStringLiteral("--subject"), items.mailSubject, QStringLiteral("--body"),
            textAndLink(items), QStringLiteral("--attach"), items.file};
}

QList<CardShareService> desktop() {
    QList<CardShareService> list;
    list.append({QStringLiteral("copy-image"), QStringLiteral("Copy image"),
                 [](const CardShareItems& items, std::function<void(bool)> done) {
                     QFile file(items.file);
                     // An unreadable file reports false; this service has no refused sentence, so
                     // the session only logs a dismissal.
                     if (!file.open(QIODevice::ReadOnly)) return done(false);
                     auto* data = new QMimeData;
                     data->setData(QStringLiteral("image/png"), file.readAll());
                     copyMime(data);
                     done(true);
                 },
                 false});
    list.append({QStringLiteral("copy-text"), QStringLiteral("Copy text and link"),
                 [](const CardShareItems& items, std::function<void(bool)> done) {
                     auto* data = new QMimeData;
                     data->setText(textAndLink(items));
                     copyMime(data);
                     done(true);
                 },
                 false});
    list.append({QStringLiteral("email"), QStringLiteral("E-mail…"),
                 [](const CardShareItems& items, std::function<void(bool)> done) {
                     // An argument list: no shell ever reads the caption or the path.
                     auto* process = new QProcess;
                     // Shared by both handlers and emptied on first use, so done runs at most
                     // once.
                     auto report = std::make_shared<std::function<void(bool)>>(std::move(done));
                     QObject::connect(process, &QProcess::finished, process,
                                      [process, report](int code, QProcess::ExitStatus status) {
                                          process->deleteLater();
                                          if (auto fn = std::exchange(*report, nullptr))
                                              fn(status == QProcess::NormalExit && code == 0);
                                      });
                     QObject::connect(process, &QProcess::errorOccurred, process,
                                      [process, report](QProcess::ProcessError error) {
                                          // Other errors are followed by finished, which reports;
                                          // a failed start emits no finished, so it reports here.
                                          if (error != QProcess::FailedToStart) return;
                                          process->deleteLater();
                                          if (auto fn = std::exchange(*report, nullptr)) fn(false);
                                      });
                     process->start(QStringLiteral("xdg-email"), emailArguments(items));
                 },
                 true, QStringLiteral("Couldn't start an e-mail: no mail program took the image.")});
    list.append({QStringLiteral("open-image"), QStringLiteral("Open image"),
                 [](const CardShareItems& items, std::function<void(bool)> done) {
                     // Whatever DesktopOpen::open returns is the service's result, reported at
                     // once.
                     done(DesktopOpen::open(QUrl::fromLocalFile(items.file)));
                 },
                 true, QStringLiteral("Couldn't open the image: nothing on this computer opens it.")});
    list.append({QStringLiteral("show-in-folder"), QStringLiteral("Show in folder"),
                 [](const CardShareItems& items, std::function<void(bool)> done) {
                     auto message = QDBusMessage::createMethodCall(
                         QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                         QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
                     // ShowItems takes a list of file URIs and a startup id, left empty here.
                     message << QStringList{QUrl::fromLocalFile(items.file).toString()} << QString();
                     // Asynchronous: a file manager that is slow to start never holds the main thread.
                     auto* watcher =
                         new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message));
                     QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                                      [watcher, done = std::move(done)] {
                                          watcher->deleteLater();
                                          // deleteLater only queues deletion, so reading isError
                                          // afterwards still sees a live watcher; any D-Bus error,
                                          // including no file manager owning the name, reports
                                          // false.
                                          done(!watcher->isError());
                                      });
                 },
                 true, QStringLiteral("Couldn't show the image in its folder: no file manager answered.")});
    return list;
}

} // namespace CardShareServices

std::unique_ptr<CardShareSession> CardShareSession::prepare(const QByteArray& png,
                                                            const std::optional<QString>& caption,
                                                            const QString& mailSubject, Parts parts) {
    // The chosen directory is also handed to the session, so later removal looks in the same place
    // the file was written.
    const QString directory = parts.directory.isEmpty() ? CardShareFile::defaultDirectory() : parts.directory;
    QString error;
    const auto file = CardShareFile::write(png, directory, &error);
    if (!file) {
        log(QStringLiteral("win card share file failed: ") + error);
        return nullptr;
    }
    return std::make_unique<CardShareSession>(*file, directory, caption, mailSubject, std::move(parts));
}

CardShareSession::CardShareSession(QString file, QString directory, std::optional<QString> caption,
                                   QString mailSubject, Parts parts)
    : file_(std::move(file)), directory_(std::move(directory)), caption_(std::move(caption)),
      mailSubject_(std::move(mailSubject)), picker_(std::move(parts.picker)),
      services_(parts.services ? *parts.services : CardShareServices::desktop()), handOffKeepMs_(parts.handOffKeepMs),
      tell_(std::move(parts.tell)) {
    // A null picker in parts falls back to the menu picker, so picker_ is never null after
    // construction.
    if (!picker_) picker_ = std::make_shared<CardShareMenuPicker>();
}

CardShareSession::~CardShareSession() {
    // Ending without finish closes the picker and removes the file at once: no hand-off delay, and
    // onFinish does not run.
    if (finished_) return;
    if (picker_) picker_->close();
    CardShareFile::remove(file_, directory_);
}

CardShareItems CardShareSession::items() const {
    // The link is fetched from ShareLink::systemShareURL on each call, not stored in the session.
    return {file_, ShareLink::systemShareURL(), caption_, mailSubject_};
}

QRectF CardShareSession::screenRect(const QWidget* view) {
    // A missing or hidden view gives the zero rectangle, which anchorRect treats as no known
    // position.
    if (!view || !view->isVisible()) return {};
    return ScreenSpace::fromQt(QRectF(view->mapToGlobal(QPoint(0, 0)), QSizeF(view->size())));
}

QRectF CardShareSession::anchorRect(const QRectF& rect, const std::optional<QRectF>& visibleFrame) {
    // Any rectangle at least 1 by 1 is used as given.
    if (rect.width() >= 1 && rect.height() >= 1) return rect;
    // With no screen the frame (200, 200, 800, 600) is assumed: centre x 600, so the anchor is
    // (568, 280, 64, 20).
    const QRectF frame = visibleFrame.value_or(QRectF(200, 200, 800, 600));
    return {frame.center().x() - 32, frame.top() + 80, 64, 20}; // y-up: top() is the bottom edge
}

void CardShareSession::show(const QRectF& rect) {
    // show runs once; later calls, or calls after the session ended, are ignored.
    if (finished_ || shown_) return;
    shown_ = true;
    // toAlignedRect rounds outward to whole pixels for the picker.
    const QRectF anchor = ScreenSpace::toQt(anchorRect(rect, ScreenSpace::mainVisibleFrame()));
    // The QPointer drops a report that arrives after the session was deleted.
    QPointer<CardShareSession> self(this);
    picker_->present(anchor.toAlignedRect(), services_, [self](std::optional<int> index) {
        if (self) self->chosen(index);
    });
    log(QStringLiteral("win card share offered"));
}

void CardShareSession::chosen(std::optional<int> index) {
    if (finished_) return;
    // A dismissal, or an index outside services_, counts as a cancel and ends the session.
    if (!index || *index < 0 || *index >= services_.size()) {
        log(QStringLiteral("win card share cancelled"));
        finish();
        return;
    }
    const CardShareService service = services_[*index];
    // Kept for serviceDone, which reads the service's title and refused sentence.
    chosen_ = service;
    log(QStringLiteral("win card share handed to ") + service.title);
    // Set before perform because perform may call done synchronously, and finish reads this flag.
    handedOff_ = service.handsOffFile;
    QPointer<CardShareSession> self(this);
    // done may be called more than once by a service; only the first call reaches serviceDone.
    auto reported = std::make_shared<bool>(false);
    service.perform(items(), [self, reported](bool ok) {
        if (std::exchange(*reported, true) || !self) return;
        self->serviceDone(ok);
    });
}

void CardShareSession::serviceDone(bool ok) {
    if (finished_) return;
    // Only a failed service with a refused sentence is a refusal; a failed service without one,
    // such as copy-image, is logged as dismissed.
    if (!ok && chosen_ && !chosen_->refused.isEmpty()) {
        log(QStringLiteral("win card share refused: ") + chosen_->title);
        handedOff_ = false; // no other program took the file: it goes now
        if (tell_) tell_(chosen_->refused);
        else DesktopOpen::tell(chosen_->refused);
    } else {
        log(ok ? QStringLiteral("win card share finished") : QStringLiteral("win card share dismissed"));
    }
    finish();
}

void CardShareSession::finish() {
    if (finished_) return;
    finished_ = true;
    // The timer's context is the application, not the session, and file and directory are copied,
    // so removal still happens after the session is deleted.
    if (handedOff_) {
        // The viewer, file manager or mail program opens the file after we
        // handed it over; it goes a while later (the folder is the session's
        // runtime folder, emptied at logout in any case).
        const QString file = file_, directory = directory_;
        QTimer::singleShot(handOffKeepMs_, QCoreApplication::instance(), [file, directory] {
            if (!CardShareFile::remove(file, directory)) log(QStringLiteral("win card share file cleanup failed"));
        });
    } else if (!CardShareFile::remove(file_, directory_)) {
        log(QStringLiteral("win card share file cleanup failed"));
    }
    // After a choice the menu has already closed, so this only matters when the session ends
    // another way.
    if (picker_) picker_->close();
    // Emptied before the call so it runs once; the list's callback deletes the session only later,
    // via deleteLater.
    if (auto callback = std::exchange(onFinish, nullptr)) callback();
}

struct CardShareSessionList::State {
    // Held through a shared_ptr so each session's onFinish can keep a weak_ptr and find nothing
    // once the list is gone.
    std::vector<std::unique_ptr<CardShareSession>> sessions;
};

CardShareSessionList::CardShareSessionList() : state_(std::make_shared<State>()) {}
CardShareSessionList::~CardShareSessionList() = default;

CardShareSession* CardShareSessionList::keep(std::unique_ptr<CardShareSession> session,
                                             std::function<void()> finished) {
    CardShareSession* raw = session.get();
    // Neither the list nor the session is held: a late finish of either finds nothing.
    const std::weak_ptr<State> weak = state_;
    // raw is only compared against the stored pointers, never dereferenced here.
    raw->onFinish = [weak, raw, finished = std::move(finished)] {
        const auto state = weak.lock();
        if (!state) return;
        auto& list = state->sessions;
        const auto it = std::find_if(list.begin(), list.end(), [raw](const auto& s) { return s.get() == raw; });
        if (it == list.end()) return;
        // It is still on the stack of its own finish: let it go afterwards.
        it->release()->deleteLater();
        list.erase(it);
        // finished runs after removal, so sessions() no longer lists this session.
        if (finished) finished();
    };
    state_->sessions.push_back(std::move(session));
    return raw;
}

const std::vector<std::unique_ptr<CardShareSession>>& CardShareSessionList::sessions() const {
    return state_->sessions;
}
