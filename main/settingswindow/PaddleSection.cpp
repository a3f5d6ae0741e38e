/*
 * Fills ConnectionSection's texts and operations for Paddle and RevenueCat. Every operation
 * reaches its watcher through a QPointer, so once the watcher is gone keyStored and testMode
 * answer false, disconnect does nothing and connect answers "Connection cancelled.".
 * RevenueCatSection adds a project field to the form's key row. The connect operation reads that
 * field through a function, because the field is made only after the base class is built.
 */
#include "settingswindow/PaddleSection.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "providers/paddle/PaddleWatcher.h"
#include "providers/revenuecat/RevenueCatWatcher.h"
#include "settingswindow/SectionKit.h"

namespace {

ConnectionSection::Texts paddleTexts() {
    ConnectionSection::Texts t;
    t.title = QStringLiteral("Paddle");
    t.badge = SectionKit::sandboxBadge;
    t.connected = QStringLiteral("Every completed sale gets a slap: new subscribers, renewals and one-off sales.");
    t.form.explanation = QStringLiteral(
        "Create an **API key** with **Transactions: Read** and **Customers: Read** (nothing else), set to never "
        "expire, then paste it here. If your key does expire, Bonk Bell tells you when it needs a new one.");
    // The placeholder is the live key prefix followed by an ellipsis.
    t.form.placeholder = PaddleWatcher::livePrefix + QStringLiteral("\u2026");
    t.form.links = {{QStringLiteral("Open Paddle to create the key \u2197"), QUrl(PaddleWatcher::createKeyURL)},
                    {QStringLiteral("Sandbox account \u2197"), QUrl(PaddleWatcher::createSandboxKeyURL)}};
    return t;
}

ConnectionSection::Operations paddleOperations(PaddleWatcher& paddle) {
    QPointer<PaddleWatcher> p(&paddle);
    ConnectionSection::Operations o;
    o.keyStored = [p] { return p && p->isConnected(); };
    o.testMode = [p] { return p && p->isTestMode(); };
    // The watcher is tested once before suspending; its answer, nothing or a sentence, is passed
    // on unchanged.
    o.connect = [p](QString key) -> QCoro::Task<std::optional<QString>> {
        if (!p) co_return QStringLiteral("Connection cancelled.");
        co_return co_await p->connect(std::move(key));
    };
    o.disconnect = [p] {
        if (p) p->disconnect();
    };
    return o;
}

ConnectionSection::Texts revenueCatTexts() {
    ConnectionSection::Texts t;
    t.title = QStringLiteral("RevenueCat");
    t.form.explanation = QStringLiteral(
        "In RevenueCat: **Project settings \u2192 API keys \u2192 + New secret API key**. Choose **V2** and give it "
        "**Charts & metrics \u2192 overview: Read**. RevenueCat doesn't share single purchases with apps like this, "
        "so Bonk Bell watches today's revenue and slaps when it goes up.");
    t.form.placeholder = RevenueCatWatcher::secretKeyPrefix + QStringLiteral("\u2026");
    t.form.links = {{QStringLiteral("Open RevenueCat \u2197"), RevenueCatWatcher::dashboardURL()}};
    return t;
}

// The project field is read when the attempt starts and emptied only after a success.
ConnectionSection::Operations revenueCatOperations(RevenueCatWatcher& revenueCat,
                                                   std::function<QLineEdit*()> projectField) {
    QPointer<RevenueCatWatcher> r(&revenueCat);
    ConnectionSection::Operations o;
    o.keyStored = [r] { return r && r->isConnected(); };
    // Always false, so the RevenueCat section never shows the badge.
    o.testMode = [] { return false; };
    o.connect = [r, projectField](QString key) -> QCoro::Task<std::optional<QString>> {
        // The project text is taken before the first suspension, so the value sent is the one the
        // field held when the attempt began; the QPointer lets a field destroyed during the wait
        // be skipped rather than cleared.
        QPointer<QLineEdit> field(projectField());
        const QString project = field ? field->text() : QString();
        if (!r) co_return QStringLiteral("Connection cancelled.");
        const std::optional<QString> answer = co_await r->connect(std::move(key), project);
        if (!answer && field) field->clear();
        co_return answer;
    };
    o.disconnect = [r] {
        if (r) r->disconnect();
    };
    // Example: with the project "abc" this reads "Project abc. Slaps when today's revenue goes
    // up."; with the watcher gone the project part is empty.
    o.connectedText = [r] {
        return QStringLiteral("Project ") + (r ? r->project() : QString()) +
               QStringLiteral(". Slaps when today's revenue goes up.");
    };
    return o;
}

} // namespace

PaddleSection::PaddleSection(PaddleWatcher& paddle, RelativeTimeTicker& ticker, QWidget* parent)
    : ConnectionSection(paddle, paddleTexts(), paddleOperations(paddle), ticker, parent) {
    setObjectName(QStringLiteral("paddleSection"));
}

RevenueCatSection::RevenueCatSection(RevenueCatWatcher& revenueCat, RelativeTimeTicker& ticker, QWidget* parent)
    : ConnectionSection(revenueCat, revenueCatTexts(),
                        revenueCatOperations(revenueCat, [this] { return project_; }), ticker, parent),
      project_(new QLineEdit(form())) {
    setObjectName(QStringLiteral("revenueCatSection"));
    project_->setObjectName(QStringLiteral("projectField"));
    project_->setPlaceholderText(QStringLiteral("Project ID (optional)"));
    project_->setFixedWidth(170);
    // Between the key field and the button.
    form()->keyRow()->insertWidget(form()->keyRow()->indexOf(form()->button()), project_);
    // Return in the project field runs the same connect action as the form.
    connect(project_, &QLineEdit::returnPressed, this, &ConnectionSection::connectKey);
}
