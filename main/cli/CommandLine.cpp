/*
 * Runs one command-line option against the saved connections. perform() checks the option, builds
 * a Watchers bundle from saved state and dispatches to the matching handler, which returns 0
 * (done), 1 (failed) or 2 (usage). Handlers read secrets from stdin, await the watcher's connect
 * or fetch, stop its loops and print the outcome through say(), passing provider text through
 * outside(). Successful connections note a usage ping, and changes post a reload notice so a
 * running application picks them up. run() wraps perform() and waits for pending pings before
 * returning the code.
 */
#include "cli/CommandLine.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include "appstore/AppStoreConnect.h"
#include "appstore/AppStoreSalesWatcher.h"
#include "base/Log.h"
#include "base/AppVersion.h"
#include "base/KeyText.h"
#include "usage/FunnelPing.h"
#include "watchers/ProviderWatchers.h"
#include "cli/SecretInput.h"
#include "net/BaseAddress.h"
#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "platform/ReloadNotice.h"
#include "providers/ProviderValues.h"
#include "providers/paddle/PaddleWatcher.h"
#include "providers/relay/RelayProtocol.h"
#include "providers/relay/RelayWatcher.h"
#include "providers/revenuecat/RevenueCatWatcher.h"
#include "providers/shops/ShopKind.h"
#include "providers/shops/ShopWatcher.h"
#include "providers/stripe/StripeAccounts.h"
#include "providers/stripe/StripeWatcher.h"

namespace CLI {
namespace {

// Process exit codes: kDone on success, kFailed when the operation was refused or could not be
// done, kUsage for a malformed command.
enum : int { kDone = 0, kFailed = 1, kUsage = 2 };

const QString kPipeKey = QStringLiteral("Pipe the key in on stdin.");
const QString kTooLong = QStringLiteral("That is longer than a key can be (64 KiB on one line).");
const QString kTooLongForTerminal = QStringLiteral("That is longer than a key can be at a terminal (4 KiB on one line).");
const QString kAppStoreMissing = QStringLiteral("App Store isn't connected. Run --connect-appstore first.");

// Writes UTF-8 plus a newline and flushes at once, so lines keep their order even when stdout is a
// pipe and the process ends soon after.
void say(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// Text that came from a provider, on one line with its control characters made
// spaces: a reply must not be able to move the cursor or retitle the terminal.
QString outside(const QString& text) { return plainText(text); }

void postReload() { ReloadNotice::post(ReloadNotice::applicationName()); }

// A missing argument reads as empty text, so callers that must tell missing from empty also ask
// has().
QString arg(const QStringList& args, qsizetype i) { return i < args.size() ? args.at(i) : QString(); }
bool has(const QStringList& args, qsizetype i) { return i < args.size(); }

// The command line's own watchers: loaded from the saved state, never polling
// by themselves, and whatever they would deliver goes nowhere. They are
// children of `owner` and go with it.
struct Watchers : ProviderWatchers {
    QObject owner;

    // The assignment runs in the body, after owner exists, because make() parents the watchers it
    // creates to owner. Turning autostart off keeps them from polling on their own.
    Watchers() {
        ProviderWatchers::Wiring wiring;
        wiring.autostart = false;
        static_cast<ProviderWatchers&>(*this) = ProviderWatchers::make(wiring, &owner);
    }
};

// ---- status ----

void printStripeStatus(const QList<StripeWatcher*>& watchers) {
    if (watchers.isEmpty()) {
        say(QStringLiteral("Stripe: not connected"));
        return;
    }
    // One line per account: its id, its label, test or live mode, and a note when its key cannot
    // be read.
    for (const StripeWatcher* w : watchers) {
        QString line = QStringLiteral("Stripe [") + w->account().id + QStringLiteral("]: ") +
                       outside(w->account().label()) + QStringLiteral(" (") +
                       (w->isTestMode() ? QStringLiteral("test") : QStringLiteral("live")) + QStringLiteral(")");
        if (!w->isConnected()) line += QStringLiteral(" · key unavailable");
        say(line);
    }
}

// The host a shop's key belongs to, as the shop calls it.
QString hostName(const ShopWatcher& shop, ShopKind kind) {
    // A test host is named by the kind's testHostName from the provider table; anything else is
    // "live".
    return shop.isTestHost() ? QString::fromLatin1(ProviderKinds::row(kind).testHostName) : QStringLiteral("live");
}

QString shopStatus(const ShopWatcher& shop, ShopKind kind) {
    if (!shop.isConnected()) return QStringLiteral("not connected");
    // A shop without a test host has nothing more to say.
    if (!ShopKinds::showsTestHost(kind)) return QStringLiteral("connected");
    QString text = QStringLiteral("connected (") + hostName(shop, kind) + QLatin1Char(')');
    // The account name is added only when it is present and not empty.
    if (const auto name = shop.accountName(); name && !name->isEmpty()) text += QStringLiteral(", ") + outside(*name);
    return text;
}

int status(Watchers& w) {
    printStripeStatus(w.stripe->watchers());
    say(QStringLiteral("Paddle: ") + (!w.paddle->isConnected() ? QStringLiteral("not connected")
                                      : w.paddle->isTestMode() ? QStringLiteral("connected (sandbox)")
                                                               : QStringLiteral("connected (live)")));
    say(QStringLiteral("RevenueCat: ") + (w.revenueCat->isConnected()
                                              ? QStringLiteral("connected (project ") + outside(w.revenueCat->project()) +
                                                    QStringLiteral(")")
                                              : QStringLiteral("not connected")));
    const AppStoreSalesWatcher& a = *w.appStore;
    QString appStore = QStringLiteral("App Store: ") +
                       (a.isConnected() ? QStringLiteral("connected (vendor ") + a.vendorNumber() +
                                              QStringLiteral(", key ") + a.keyID() + QStringLiteral(")")
                                        : QStringLiteral("not connected"));
    if (a.lastReport()) appStore += QStringLiteral("; last report ") + outside(*a.lastReport());
    // The app list appears only when a choice exists, because an empty choice means every app
    // counts.
    if (a.isConnected() && !a.chosenApps().empty()) {
        QStringList ids;
        for (const QString& id : a.chosenApps()) ids << id; // a std::set is already in ascending order
        appStore += QStringLiteral("; counting apps ") + ids.join(QStringLiteral(", "));
    }
    say(appStore);
    for (ShopKind kind : ShopKinds::all) say(ShopKinds::title(kind) + QStringLiteral(": ") + shopStatus(*w.shop(kind), kind));
    QStringList sources;
    // Relay sources are sorted by raw value, so the line reads the same from run to run.
    for (RelaySource s : w.relay->connected()) sources << Relay::rawValue(s);
    std::sort(sources.begin(), sources.end());
    say(QStringLiteral("Webhooks: ") +
        (sources.isEmpty() ? QStringLiteral("not connected") : sources.join(QStringLiteral(", "))) +
        QStringLiteral(" via ") + Relay::base(Defaults::standard()).toString());
    return kDone;
}

int stripeStatus(Watchers& w, const QStringList& args) {
    QList<StripeWatcher*> kept = w.stripe->watchers();
    if (has(args, 1)) {
        // With an id given, only the account with exactly that id is kept. An id that matches none
        // is a usage error, not an empty listing.
        kept.removeIf([&](StripeWatcher* s) { return s->account().id != args.at(1); });
        if (kept.isEmpty()) {
            say(QStringLiteral("No Stripe connection with that ID."));
            return kUsage;
        }
    }
    printStripeStatus(kept);
    return kDone;
}

// ---- secrets ----

// The secret line, or nothing after printing `missing` (or what is wrong with the line).
std::optional<QString> secretLine(const QString& missing) {
    using Kind = SecretInput::Read::Kind;
    const SecretInput::Read read = SecretInput::line();
    // Only a single complete line goes on; each other kind prints its own message and gives none.
    switch (read.kind) {
    case Kind::value:
        break;
    case Kind::missing:
        say(missing);
        return std::nullopt;
    case Kind::tooLong:
        say(kTooLong);
        return std::nullopt;
    case Kind::tooLongForTerminal:
        say(kTooLongForTerminal);
        return std::nullopt;
    case Kind::moreThanOneLine:
        // A paste or file of several lines: a key that wrapped, or not a key.
        say(KeyText::lineBreakInside);
        return std::nullopt;
    }
    // A carriage return or another line break, or a tab or another control
    // character, inside the one line read.
    if (const std::optional<QString> refused = KeyText::refusal(read.text)) {
        say(*refused);
        return std::nullopt;
    }
    return read.text;
}

// ---- App Store lists ----

void printAppStoreApps(const AppStoreSalesWatcher& a) {
    // Lists only the apps pickable() returns; the ticks come from the saved choice.
    const QList<AppStoreConnect::ReportApp> apps = AppStoreConnect::pickable(a.seenApps());
    const std::set<QString> chosen = a.chosenApps();
    if (apps.isEmpty()) {
        say(QStringLiteral("Apps: none listed yet (Apple's report names an app only on a day it had activity). "
                           "Every app counts."));
        return;
    }
    // The heading says which rule is in force: an empty choice counts every app, otherwise only
    // the ticked ones count.
    say(chosen.empty()
            ? QStringLiteral("Apps (every app on the account counts; pick with --appstore-apps <apple-id>,\u2026):")
            : QStringLiteral("Apps (only the ticked ones count; --appstore-apps all counts every app):"));
    for (const auto& app : apps) {
        const QString title = outside(app.title);
        QString line = QStringLiteral("  [") + (chosen.count(app.id) ? QStringLiteral("x") : QStringLiteral(" ")) +
                       QStringLiteral("] ") + outside(app.id) + QStringLiteral("  ") +
                       (title.isEmpty() ? QStringLiteral("Untitled") : title);
        if (app.isInAppPurchase()) line += QStringLiteral(" (In-App Purchase)");
        if (!app.seen.isEmpty()) line += QStringLiteral("  seen ") + outside(app.seen);
        say(line);
    }
}

int appStoreApps(Watchers& w, const QStringList& args) {
    AppStoreSalesWatcher& a = *w.appStore;
    if (!a.isConnected()) {
        say(kAppStoreMissing);
        return kFailed;
    }
    if (has(args, 1)) {
        QStringList ids;
        // "all" leaves ids empty, which clears the choice. Otherwise the text is split at commas
        // with empty parts dropped, so "1,,2" gives two ids.
        if (args.at(1) != QStringLiteral("all")) ids = args.at(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        // A refused choice fails without a reload notice; only an accepted change posts one.
        if (const auto refused = a.chooseApps(ids)) {
            say(outside(*refused));
            return kFailed;
        }
        postReload();
    }
    printAppStoreApps(a);
    return kDone;
}

QCoro::Task<int> appStoreReport(Watchers& w, QStringList args) {
    AppStoreSalesWatcher& a = *w.appStore;
    if (!a.creds()) {
        say(kAppStoreMissing);
        co_return kFailed;
    }
    // Without a day argument, the latest report day is worked out from the current time.
    const QString day = has(args, 1) ? args.at(1)
                                     : AppStoreConnect::latestReportDay(Clock::system().now(), 8);
    // Checks only the YYYY-MM-DD shape, not whether the day exists; a computed day is checked the
    // same way as a given one.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!form.match(day).hasMatch()) {
        say(QStringLiteral("Give the day as YYYY-MM-DD (a Pacific-time day)."));
        co_return kUsage;
    }
    // The credentials are copied into a local before the await, so the fetch works from the value
    // read now.
    const AppStoreConnect::Credentials creds = *a.creds();
    const AppStoreSalesWatcher::Fetch fetched = co_await a.fetch(day, creds, false);
    using Kind = AppStoreSalesWatcher::Fetch::Kind;
    // A report or Apple's no-report answer counts as done; a rejection or an unreachable service
    // fails.
    switch (fetched.kind) {
    case Kind::report: {
        const AppStoreConnect::Summary& summary = *fetched.summary;
        say(day + QStringLiteral(" (Pacific): ") + outside(AppStoreConnect::describe(summary)));
        if (const auto note = AppStoreConnect::note(summary))
            say(QStringLiteral("Note: ") + outside(note->headline) + QStringLiteral(" | ") +
                outside(note->who.value_or(QString())) + QStringLiteral(" | ") +
                outside(note->detail.value_or(QString())));
        if (!summary.unknownTypes.isEmpty()) {
            QStringList types;
            for (const QString& t : summary.unknownTypes) types << outside(t);
            say(QStringLiteral("Product types not in Apple's list (counted): ") + types.join(QStringLiteral(", ")));
        }
        // Told as the watcher's log tells it, so the printed totals are not taken for the whole report.
        if (summary.unreadableRows > 0)
            say(QStringLiteral("%1 row(s) with numbers out of range left out").arg(summary.unreadableRows));
        co_return kDone;
    }
    case Kind::noReport:
        say(day + QStringLiteral(" (Pacific): no report. Apple: ") + outside(fetched.message));
        co_return kDone;
    case Kind::rejected:
        say(outside(fetched.message));
        co_return kFailed;
    case Kind::unreachable:
        say(QStringLiteral("Couldn't reach App Store Connect: ") + outside(fetched.message));
        co_return kFailed;
    }
    // Reached only when the kind is none of the cases above.
    co_return kFailed;
}

// ---- connections ----

// The end of every connect option: a refusal is printed and fails; success
// prints its lines, tells a running application and is done.
int concluded(const std::optional<QString>& refused, const QStringList& lines) {
    // A refusal skips the ping, the success lines and the reload notice.
    if (refused) {
        say(outside(*refused));
        return kFailed;
    }
    // Counted once per installation; the snapshot already sees this connection.
    FunnelPing::note(FunnelPing::Event::providerConnected, Defaults::standard());
    for (const QString& line : lines) say(line);
    postReload();
    return kDone;
}

QCoro::Task<int> connectStripe(Watchers& w, QStringList args, QString option) {
    // One handler serves three options. Only --replace-stripe needs a connection id, and it is
    // checked before stdin is read, so a usage error leaves the key unread.
    const bool replacing = option == QStringLiteral("--replace-stripe");
    const QString replaceUsage =
        QStringLiteral("Usage: --replace-stripe <connection-id> with the new restricted key on stdin.");
    if (replacing && !has(args, 1)) {
        say(replaceUsage);
        co_return kUsage;
    }
    // When the key is missing, --replace-stripe prints its usage line and the other two print
    // kPipeKey.
    const auto key = secretLine(replacing ? replaceUsage : kPipeKey);
    if (!key) co_return kUsage;
    std::optional<QString> refused;
    QString done;
    if (option == QStringLiteral("--connect-stripe")) {
        refused = co_await w.stripe->connectLegacy(*key);
        done = QStringLiteral("Original Stripe connection updated. ");
    } else if (option == QStringLiteral("--add-stripe")) {
        refused = co_await w.stripe->add(*key);
        done = QStringLiteral("Stripe account added. ");
    } else {
        // Only --replace-stripe reaches this branch, and the check above guarantees args.at(1)
        // exists.
        const QString id = args.at(1);
        refused = co_await w.stripe->replace(id, *key);
    }
    // The loops are stopped once the connect has finished and before anything is printed; every
    // connect handler does the same.
    w.stopLoops();
    // A replacement prints a fixed line; the other two print their done text followed by the
    // Stripe summary.
    if (replacing) co_return concluded(refused, {QStringLiteral("Stripe key replaced; the account's sale baseline was preserved.")});
    co_return concluded(refused, {done + outside(w.stripe->summary()) + QStringLiteral(".")});
}

QCoro::Task<int> connectPaddle(Watchers& w) {
    const auto key = secretLine(kPipeKey);
    if (!key) co_return kUsage;
    const std::optional<QString> refused = co_await w.paddle->connect(*key);
    w.stopLoops();
    const QString mode = w.paddle->isTestMode() ? QStringLiteral("sandbox") : QStringLiteral("live");
    co_return concluded(refused, {QStringLiteral("Paddle connected (") + mode + QStringLiteral(").")});
}

QCoro::Task<int> connectRevenueCat(Watchers& w, QStringList args) {
    const auto key = secretLine(kPipeKey);
    if (!key) co_return kUsage;
    // With no project argument, empty text is passed on.
    const QString project = arg(args, 1);
    const std::optional<QString> refused = co_await w.revenueCat->connect(*key, project);
    w.stopLoops();
    co_return concluded(refused, {QStringLiteral("RevenueCat connected (project ") + outside(w.revenueCat->project()) +
                                  QStringLiteral(").")});
}

QCoro::Task<int> connectAppStore(Watchers& w, QStringList args) {
    // The option plus exactly three arguments; the .p8 key itself comes from stdin.
    if (args.size() != 4) {
        say(QStringLiteral("Usage: BonkBell --connect-appstore <issuer-id> <key-id> <vendor-number> < AuthKey_<key-id>.p8"));
        co_return kUsage;
    }
    // Reads the whole of stdin as a file rather than one line, because a .p8 key spans several
    // lines.
    const SecretInput::Read p8 = SecretInput::file();
    if (p8.kind != SecretInput::Read::Kind::value) {
        say(p8.kind == SecretInput::Read::Kind::tooLong
                ? QStringLiteral("That file is larger than a .p8 key can be (1 MiB).")
                : QStringLiteral("Pipe the .p8 file in on stdin."));
        co_return kUsage;
    }
    say(QStringLiteral("Checking with Apple (when its sales reports are slow, this can take a few minutes)\u2026"));
    const QString issuer = args.at(1), keyID = args.at(2), vendor = args.at(3);
    const std::optional<QString> refused = co_await w.appStore->connect(issuer, keyID, vendor, p8.text);
    w.stopLoops();
    // Prints its own lines instead of using concluded(), so the app list can follow the success
    // lines; it still notes the ping and posts the reload notice.
    if (refused) {
        say(outside(*refused));
        co_return kFailed;
    }
    const auto& last = w.appStore->lastReport();
    say(QStringLiteral("App Store connected (vendor ") + outside(w.appStore->vendorNumber()) +
        QStringLiteral("). Newest report: ") + (last ? outside(*last) : QStringLiteral("?")));
    FunnelPing::note(FunnelPing::Event::providerConnected, Defaults::standard());
    say(QStringLiteral("One note a day with yesterday's sales, after Apple's report is out (about 8 a.m. Pacific)."));
    printAppStoreApps(*w.appStore);
    postReload();
    co_return kDone;
}

QCoro::Task<int> connectShop(Watchers& w, ShopKind kind, QString testWord) {
    const auto key = secretLine(kPipeKey);
    if (!key) co_return kUsage;
    ShopWatcher& shop = *w.shop(kind);
    // Only the exact word counts, and only for a shop with a test host.
    const bool testHost = ShopKinds::showsTestHost(kind) && testWord == QStringLiteral("test");
    const std::optional<QString> refused = co_await shop.connect(*key, testHost);
    w.stopLoops();
    // Lemon Squeezy gets a fixed message about its key's reach instead of the host line.
    if (kind == ShopKind::lemon)
        co_return concluded(refused, {QStringLiteral("Lemon Squeezy connected. Test-mode orders are grey. This key "
                                                     "isn't limited to reading; Bonk Bell only lists orders.")});
    QString line = ShopKinds::title(kind) + QStringLiteral(" connected (") + hostName(shop, kind) + QStringLiteral(")");
    if (const auto name = shop.accountName(); name && !name->isEmpty()) line += QStringLiteral(", ") + outside(*name);
    co_return concluded(refused, {line + QStringLiteral(".")});
}

// The words --disconnect takes: every kind's but the relay's (it has options of its own).
QStringList disconnectWords() {
    // A row whose cliWord is empty, with a NUL first character, has no disconnect word.
    QStringList words;
    for (const ProviderRow& row : ProviderKinds::table)
        if (*row.cliWord) words << QString::fromLatin1(row.cliWord);
    return words;
}

QString wordOf(ProviderKind kind) { return QString::fromLatin1(ProviderKinds::row(kind).cliWord); }

// "--connect-<word>" of a shop.
QString connectOption(ShopKind kind) { return QStringLiteral("--connect-") + wordOf(kind); }

std::optional<ShopKind> shopNamed(const QString& word) {
    for (ShopKind kind : ShopKinds::all)
        if (word == wordOf(kind)) return kind;
    return std::nullopt;
}

int disconnect(Watchers& w, const QStringList& args) {
    const QString which = arg(args, 1);
    if (which == QStringLiteral("stripe")) {
        // Without an id, the legacy Stripe connection is removed.
        const QString id = has(args, 2) ? args.at(2) : StripeAccount::legacyID;
        if (!w.stripe->remove(id)) {
            say(QStringLiteral("No Stripe connection with that ID. Use --stripe-status to list connections."));
            return kUsage;
        }
    } else if (which == QStringLiteral("paddle")) {
        w.paddle->disconnect();
    } else if (which == QStringLiteral("revenuecat")) {
        w.revenueCat->disconnect();
    } else if (which == QStringLiteral("appstore")) {
        w.appStore->disconnect();
    } else if (const auto kind = shopNamed(which); kind && has(args, 1)) {
        w.shop(*kind)->disconnect();
    } else {
        // An unknown or missing word prints the accepted words and is a usage error.
        say(QStringLiteral("Say which: --disconnect ") + disconnectWords().join(QStringLiteral(" | ")));
        return kUsage;
    }
    say(QStringLiteral("Disconnected."));
    postReload();
    return kDone;
}

QCoro::Task<int> relayRevenueCat(Watchers& w) {
    const std::optional<QString> refused = co_await w.relay->connectRevenueCat();
    w.stopLoops();
    // The hook URL and the authorization value are read after the connect, and an absent one
    // prints "?".
    const auto hook = w.relay->hookURL(RelaySource::revenuecat);
    // This option alone prints the authorization value: the user pastes it into RevenueCat.
    const auto auth = w.relay->revenueCatAuth();
    co_return concluded(
        refused,
        {QStringLiteral("RevenueCat webhook ready. In RevenueCat: Project settings \u2192 Integrations \u2192 Webhooks "
                        "\u2192 + New webhook."),
         QStringLiteral("  Webhook URL:                ") + (hook ? outside(*hook) : QStringLiteral("?")),
         QStringLiteral("  Authorization header value: ") + (auth ? outside(*auth) : QStringLiteral("?")),
         QStringLiteral("  Environment: Production and Sandbox. Events: all. Then press Send test event.")});
}

QCoro::Task<int> relayShopify(Watchers& w) {
    const auto key = secretLine(QStringLiteral("Pipe the webhook signing key in on stdin."));
    if (!key) co_return kUsage;
    const std::optional<QString> refused = co_await w.relay->connectShopify(*key);
    w.stopLoops();
    const auto hook = w.relay->hookURL(RelaySource::shopify);
    co_return concluded(
        refused,
        {QStringLiteral("Shopify ready. In Shopify admin: Settings \u2192 Notifications \u2192 Webhooks \u2192 "
                        "Create webhook."),
         QStringLiteral("  Event: Order payment \u00b7 Format: JSON \u00b7 URL: ") +
             (hook ? outside(*hook) : QStringLiteral("?"))});
}

QCoro::Task<int> relayDisconnect(Watchers& w, QStringList args) {
    const auto source = Relay::sourceNamed(arg(args, 1));
    // A missing word and an unknown word get the same usage line.
    if (!has(args, 1) || !source) {
        say(QStringLiteral("Say which: --relay-disconnect revenuecat | shopify"));
        co_return kUsage;
    }
    const RelaySource s = *source;
    co_await w.relay->disconnect(s);
    w.stopLoops();
    say(QStringLiteral("Disconnected."));
    postReload();
    co_return kDone;
}

int relayBase(const QStringList& args) {
    Defaults& defaults = Defaults::standard();
    const QString text = arg(args, 1);
    // An empty argument removes the saved relay.base value instead of storing empty text.
    if (text.isEmpty()) {
        defaults.remove(QStringLiteral("relay.base"));
    } else {
        // The relay receives the inbox key and the webhook secrets: an address
        // that could not carry them safely is refused here, not stored and
        // quietly replaced later.
        if (!BaseAddress::isAllowed(QUrl(text, QUrl::StrictMode))) {
            say(QStringLiteral("The relay address must be https, or http to this computer."));
            return kUsage;
        }
        defaults.setString(QStringLiteral("relay.base"), text);
    }
    // Prints the address Relay::base() now gives, so a removed setting shows the address used
    // without it.
    say(QStringLiteral("Relay: ") + Relay::base(defaults).toString());
    postReload();
    return kDone;
}

} // namespace

QString usageLine() {
    // Fixed forms come first, then one --connect form per shop, with "[test]" when the shop has a
    // test host.
    QStringList forms{
        QStringLiteral("--connect-stripe"),
        QStringLiteral("--add-stripe"),
        QStringLiteral("--replace-stripe <connection-id>"),
        QStringLiteral("--stripe-status [connection-id]"),
        QStringLiteral("--connect-paddle"),
        QStringLiteral("--connect-revenuecat [project]"),
        QStringLiteral("--connect-appstore <issuer-id> <key-id> <vendor-number>"),
        QStringLiteral("--appstore-report [YYYY-MM-DD]"),
        QStringLiteral("--appstore-apps [all | <apple-id>,\u2026]"),
    };
    for (ShopKind kind : ShopKinds::all)
        forms << connectOption(kind) + (ShopKinds::showsTestHost(kind) ? QStringLiteral(" [test]") : QString());
    // Stripe's word takes a connection; the others stand alone.
    QStringList words = disconnectWords();
    words.removeAll(wordOf(ProviderKind::stripe));
    forms << QStringLiteral("--disconnect stripe [connection-id]")
          << QStringLiteral("--disconnect ") + words.join(QLatin1Char('|'));
    forms << QStringLiteral("--relay-revenuecat") << QStringLiteral("--relay-shopify")
          << QStringLiteral("--relay-disconnect revenuecat|shopify") << QStringLiteral("--relay-base [url]")
          << QStringLiteral("--status");
    return QStringLiteral("Usage: BonkBell ") + forms.join(QStringLiteral(" | "));
}

namespace {

// What a ping reports while no watcher is at hand: the kinds the preferences show.
FunnelPing::Snapshot preferenceSnapshot() {
    // Uses the flag count from the saved preferences, since no watcher exists to count
    // connections.
    return FunnelPing::Snapshot{appVersion(), FunnelPing::currentMajor(), FunnelPing::flags(Defaults::standard()).count()};
}

QCoro::Task<int> perform(QStringList args) {
    static const QStringList options{
        QStringLiteral("--connect-stripe"),    QStringLiteral("--add-stripe"),
        QStringLiteral("--replace-stripe"),    QStringLiteral("--stripe-status"),
        QStringLiteral("--connect-paddle"),    QStringLiteral("--connect-revenuecat"),
        QStringLiteral("--connect-appstore"),  QStringLiteral("--appstore-report"),
        QStringLiteral("--appstore-apps"),     QStringLiteral("--disconnect"),
        QStringLiteral("--relay-revenuecat"),  QStringLiteral("--relay-shopify"),
        QStringLiteral("--relay-disconnect"),  QStringLiteral("--relay-base"),
        QStringLiteral("--status"),
    };
    const QString option = arg(args, 0);
    std::optional<ShopKind> shopToConnect;
    // Any "--connect-<word>" that names a shop is accepted; 10 is the length of "--connect-". The
    // explicit connect options are tested before the shop branch in the dispatch below, so they
    // take precedence.
    if (option.startsWith(QLatin1String("--connect-"))) shopToConnect = shopNamed(option.mid(10));
    if (!options.contains(option) && !shopToConnect) {
        say(usageLine());
        co_return kUsage;
    }
    // Every option but the relay address reads or writes keys. With no keyring
    // answering, say so at once: nothing could be saved, and a status would
    // call connections missing that are only out of reach.
    if (option != QStringLiteral("--relay-base") && !Keychain::answers()) {
        say(Keychain::notAnsweringSentence());
        co_return kFailed;
    }
    // Pings are armed, made to finish before returning, and their lines go to the log.
    FunnelPing::arm();
    FunnelPing::finishBeforeReturn = true;
    FunnelPing::record = [](const QString& line) { log(line); };
    // The preference snapshot covers a ping made while the watchers are being built; once they
    // exist, snapshots come from them.
    FunnelPing::makeSnapshot = &preferenceSnapshot;
    Watchers w;
    FunnelPing::makeSnapshot = [&w] { return w.usageSnapshot(); };
    int code = kUsage;
    // Compares the option exactly with each name.
    const auto is = [&](const char* name) { return option == QLatin1String(name); };
    if (is("--connect-stripe") || is("--add-stripe") || is("--replace-stripe")) code = co_await connectStripe(w, args, option);
    else if (is("--stripe-status")) code = stripeStatus(w, args);
    else if (is("--connect-paddle")) code = co_await connectPaddle(w);
    else if (is("--connect-revenuecat")) code = co_await connectRevenueCat(w, args);
    else if (is("--connect-appstore")) code = co_await connectAppStore(w, args);
    else if (shopToConnect) code = co_await connectShop(w, *shopToConnect, arg(args, 1));
    else if (is("--appstore-report")) code = co_await appStoreReport(w, args);
    else if (is("--appstore-apps")) code = appStoreApps(w, args);
    else if (is("--disconnect")) code = disconnect(w, args);
    else if (is("--relay-revenuecat")) code = co_await relayRevenueCat(w);
    else if (is("--relay-shopify")) code = co_await relayShopify(w);
    else if (is("--relay-disconnect")) code = co_await relayDisconnect(w, args);
    else if (is("--relay-base")) code = relayBase(args);
    else code = status(w);
    // Stopped again after every handler, including those that never connect.
    w.stopLoops();
    // The watchers go with this frame: a ping made later counts from the preferences.
    FunnelPing::makeSnapshot = &preferenceSnapshot;
    co_return code;
}

} // namespace

QCoro::Task<int> run(QStringList args) {
    const int code = co_await perform(std::move(args));
    // The process must not end in the middle of a ping; each ends within its bound.
    co_await FunnelPing::drain();
    co_return code;
}

} // namespace CLI
