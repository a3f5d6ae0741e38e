/*
 * Specialises the shared connection section for the shop providers Polar, Lemon Squeezy, Dodo
 * Payments and Whop. The per-kind texts and watcher operations are built before the base section
 * is constructed and are handed to it. The operations hold a guarded pointer to the watcher and
 * read the test-host tick box through a getter. Kinds that show a test host get that box inserted
 * above the key row, and Whop also gets a button that drops a demo sale into the inbox.
 */
#include "settingswindow/ShopSection.h"

#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/Paths.h"
#include "events/Inbox.h"
#include "platform/TextStyles.h"
#include "providers/shops/ShopWatcher.h"
#include "settingswindow/SectionKit.h"

namespace {

// What differs between the shops' sections.
struct KindTexts {
    // Holds the link title, the form's explanation and the connected sentence; the other texts
    // come from ShopKinds and ShopSection.
    QString link;
    QString explanation;
    QString connected;
};

KindTexts kindTexts(ShopKind kind) {
    // Only the four shop kinds have texts; the other providers fall through to empty texts, since
    // they have sections of their own.
    switch (kind) {
    case ShopKind::polar:
        return {QStringLiteral("Open Polar to create the token \u2197"),
                QStringLiteral("Create an **organization access token** with **orders:read**, then paste it here. A "
                               "sandbox token uses a different Polar host, so tick the box."),
                QStringLiteral("Paid orders slap, including new subscribers and renewals. Only orders after "
                               "connecting.")};
    case ShopKind::lemon:
        return {QStringLiteral("Open Lemon Squeezy API settings \u2197"),
                QStringLiteral("**Lemon Squeezy doesn't offer a read-only key.** The same key can call the rest of "
                               "their API. Bonk Bell only lists orders. Keys last a year. A test-mode key is a "
                               "separate key; its orders are grey."),
                QStringLiteral("Paid orders slap as new sales. This key isn't limited to reading; Bonk Bell only "
                               "lists orders.")};
    case ShopKind::dodo:
        return {QStringLiteral("Open Dodo Payments to create the key \u2197"),
                QStringLiteral("Create an API key with **Payments: Read** and leave the other resources as None, "
                               "then paste it here. A test-mode key uses a different Dodo host, so tick the box."),
                QStringLiteral("Succeeded payments slap. The first one Bonk Bell sees for a subscription says new "
                               "subscriber.")};
    case ShopKind::whop:
        return {QStringLiteral("Open Whop to create the key \u2197"),
                QStringLiteral("In Whop's dashboard, open **Developer** and create an **Account API key** with a "
                               "custom permission set that allows only **payment:basic:read**, then paste it here. "
                               "Whop asks you to keep the key secret: Bonk Bell keeps it only in this computer's "
                               "keyring and sends it only to Whop. A sandbox key uses a different Whop host, so tick "
                               "the box."),
                QStringLiteral("Paid payments slap, including new subscribers and renewals. Only payments after "
                               "connecting.")};
    case ShopKind::stripe:
    case ShopKind::paddle:
    case ShopKind::revenueCat:
    case ShopKind::appStore:
    case ShopKind::relay: break;
    }
    return {};
}

ConnectionSection::Texts shopTexts(ShopKind kind) {
    ConnectionSection::Texts t;
    t.title = ShopKinds::title(kind);
    t.badge = ShopSection::badgeText(kind);
    const KindTexts texts = kindTexts(kind);
    t.connected = texts.connected;
    t.form.explanation = texts.explanation;
    t.form.placeholder = ShopSection::placeholder(kind);
    // Each shop gets exactly one link, pointing to its dashboard.
    t.form.links = {{texts.link, ShopKinds::dashboard(kind)}};
    return t;
}

// The tick box is read when the attempt starts; it keeps its state whatever the answer.
ConnectionSection::Operations shopOperations(ShopWatcher& shop, std::function<QCheckBox*()> testHostBox) {
    // QPointer lets each operation find out whether the watcher was deleted after the section was
    // made; each one checks before using it.
    QPointer<ShopWatcher> s(&shop);
    const ShopKind kind = shop.platform();
    ConnectionSection::Operations o;
    o.keyStored = [s] { return s && s->isConnected(); };
    // A watcher on a test host counts as test mode only for kinds that show the test-host choice.
    o.testMode = [s, kind] { return ShopKinds::showsTestHost(kind) && s && s->isTestHost(); };
    o.connect = [s, testHostBox](QString key) -> QCoro::Task<std::optional<QString>> {
        // The box is read before the watcher check; a null box, for kinds without one, means the
        // live host.
        const QCheckBox* box = testHostBox();
        const bool testHost = box && box->isChecked();
        // A watcher deleted before connecting yields this sentence instead of an attempt.
        if (!s) co_return QStringLiteral("Connection cancelled.");
        co_return co_await s->connect(std::move(key), testHost);
    };
    o.disconnect = [s] {
        if (s) s->disconnect();
    };
    // Only Whop names the account when connected. With the name "Shop", the row reads "Connected
    // to Shop. Paid payments slap, …"; without a name, it shows just the sentence.
    if (kind == ShopKind::whop)
        o.connectedText = [s] {
            const std::optional<QString> name = s ? s->accountName() : std::nullopt;
            const QString sentence = kindTexts(ShopKind::whop).connected;
            return name ? QStringLiteral("Connected to ") + *name + QStringLiteral(". ") + sentence : sentence;
        };
    return o;
}

} // namespace

QString ShopSection::badgeText(ShopKind kind) {
    // Dodo calls its test environment test mode; every other shop kind, Lemon Squeezy included,
    // gets the sandbox badge.
    return kind == ShopKind::dodo ? SectionKit::testModeBadge : SectionKit::sandboxBadge;
}

QString ShopSection::testHostLabel(ShopKind kind) {
    switch (kind) {
    case ShopKind::polar: return QStringLiteral("This token is for the Polar sandbox");
    case ShopKind::lemon: return {};
    case ShopKind::dodo: return QStringLiteral("This key is for Dodo test mode");
    case ShopKind::whop:
        return QStringLiteral("This key is from the Whop sandbox (") + ShopKinds::whopSandboxHost + QLatin1Char(')');
    case ShopKind::stripe:
    case ShopKind::paddle:
    case ShopKind::revenueCat:
    case ShopKind::appStore:
    case ShopKind::relay: break;
    }
    return {};
}

QString ShopSection::placeholder(ShopKind kind) {
    // Only Polar calls its credential a token, which matches its explanation text.
    return kind == ShopKind::polar ? QStringLiteral("Paste the access token") : QStringLiteral("Paste the API key");
}

// The tick box is reached through a getter because the base section is built before the box
// exists.
ShopSection::ShopSection(ShopWatcher& shop, RelativeTimeTicker& ticker, QWidget* parent)
    : ConnectionSection(shop, shopTexts(shop.platform()), shopOperations(shop, [this] { return testHost_; }), ticker,
                        parent),
      kind_(shop.platform()) {
    setObjectName(ShopKinds::rawValue(kind_) + QStringLiteral("Section"));
    if (ShopKinds::showsTestHost(kind_)) {
        testHost_ = new QCheckBox(testHostLabel(kind_), form());
        testHost_->setObjectName(QStringLiteral("testHostBox"));
        testHost_->setFont(TextStyles::font(TextStyles::Style::callout));
        // Below the explanation, above the key row.
        auto* column = static_cast<QVBoxLayout*>(form()->layout());
        // Relies on the form's layout being a vertical box; inserting at the key row's index
        // places the box directly above the key row.
        column->insertWidget(column->indexOf(form()->keyRow()), testHost_);
    }
    if (kind_ == ShopKind::whop) {
        // Below the form or the connected row: shown either way, never disabled.
        whopTest_ = new QPushButton(QStringLiteral("Send a test Whop slap"), this);
        whopTest_->setObjectName(QStringLiteral("whopTestButton"));
        whopTest_->setFont(TextStyles::font(TextStyles::Style::callout));
        addRow(whopTest_);
        // Keeps the button at its natural width on the left edge instead of stretched across the
        // row.
        rows()->setAlignment(whopTest_, Qt::AlignLeft);
        connect(whopTest_, &QPushButton::clicked, this, &ShopSection::sendWhopTest);
    }
}

void ShopSection::sendWhopTest() {
    // When no demo event is available, nothing is dropped and the click has no effect; otherwise
    // the event goes to the inbox path.
    if (const std::optional<MonkeyEvent> event = ShopWatcher::whopDemoEvent())
        Inbox::drop(*event, Paths::inbox());
}
