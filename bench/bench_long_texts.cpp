// Outside texts far longer than anything drawn: what they cost the main thread
// where they are drawn (CPU is the main thread's). Run under tools/headless.
//
// BM_InboxNote: one inbox file to its note on screen (the event decoded from
// the file's bytes, then NoteController::show renders and places it). Files:
// 0 an ordinary sale; 1 a headline of 900,000 letters without a space; 2 a
// "who" and a "detail" of 450,000 characters of words each.
// BM_InboxRead: the inbox's own share of those files (read, decode, remove).
// The other places take fields of 0 an ordinary text, 1 900,000 letters
// without a space, 2 900,000 characters of words, 3 those words joined by
// dashes (which the card's pixel font counts character by character):
// BM_WinCard (title, subtitle, amount, lines and product name), BM_ShareWindow
// (the share window of that card, made, laid out and painted), BM_MoneyCard
// (business names and the card made, laid out and painted), BM_RevenueView
// (connection names, messages, status and a currency code; one redraw laid
// out and painted), BM_Tray (today's sale in that currency code: the title,
// the icon drawn with room for it, the menu's revenue row measured).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QMenu>

#include "base/FormatMoney.h"
#include "events/Inbox.h"
#include "events/MonkeyEvent.h"
#include "moneycard/MoneyCardView.h"
#include "notes/NoteController.h"
#include "ledger/SaleBook.h"
#include "platform/ScreenGeometry.h"
#include "platform/Timeline.h"
#include "platform/TrayStatusItemView.h"
#include "revenuewindow/RevenueView.h"
#include "settings/Settings.h"
#include "share/WinCardXShareView.h"
#include "support/LongTexts.h"
#include "support/TestSupport.h"
#include "tray/StatusItem.h"
#include "tray/StatusMenu.h"
#include "wincards/WinCardRenderer.h"

#include "moneycard/MoneyCardFixture.h"
#include "revenuewindow/RevenueWindowFixtures.h"

static void BM_InboxNote(benchmark::State& state) {
    const QByteArray bytes = testing_support::saleFile(int(state.range(0)));
    testing_support::TempDefaults defaults;
    Settings settings(*defaults);
    ManualTimeline timeline;
    const FixedClock clock(Instant::fromUnix(1772400000));
    NoteEnvironment env;
    env.timeline = &timeline;
    env.clock = &clock;
    env.screens = [] { return std::vector<NoteScreen>{{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1050)}}; };
    NoteController notes(settings, env);
    for (auto _ : state) {
        const std::optional<MonkeyEvent> event = MonkeyEvent::fromBytes(bytes);
        if (!event) {
            state.SkipWithError("the file does not decode");
            break;
        }
        notes.show(*event, QPointF(1700, 800), 0, std::nullopt, {});
        QCoreApplication::processEvents();
    }
    state.counters["file_bytes"] = double(bytes.size());
}
BENCHMARK(BM_InboxNote)->ArgName("file")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

namespace {

// Texts of a field: 0 an ordinary one; 1 900,000 letters without a space;
// 2 900,000 characters of words; 3 the same words joined by dashes, which the
// pixel font counts character by character.
QString fieldText(int which, const QString& ordinary) {
    switch (which) {
    case 1: return QString(900'000, QLatin1Char('W'));
    case 2: return testing_support::wordsOfLength(900'000);
    case 3: return testing_support::wordsOfLength(900'000).replace(QLatin1Char(' '), QChar(0x2014));
    default: return ordinary;
    }
}

WinCardSpec longCard(int which) {
    const QString text = fieldText(which, QStringLiteral("Pro yearly"));
    return WinCardSpec{fieldText(which, QStringLiteral("New sale!")), QStringLiteral("Mar 5, 2026"),
                       fieldText(which, QStringLiteral("$49.00")), {text, text, text}, text, std::nullopt};
}

} // namespace

// A win card whose title, subtitle, amount, detail lines and product name are
// each a long field (a shared note's card carries an inbox file's win texts).
static void BM_WinCard(benchmark::State& state) {
    const WinCardSpec card = longCard(int(state.range(0)));
    const WinCardBrand brand{fieldText(int(state.range(0)), QStringLiteral("Acme Apps")), std::nullopt};
    for (auto _ : state) benchmark::DoNotOptimize(WinCardRenderer::png(card, brand));
}
BENCHMARK(BM_WinCard)->ArgName("text")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The share window of that card: made, laid out and painted once.
static void BM_ShareWindow(benchmark::State& state) {
    WinCardXShareView::Setup setup;
    setup.card = longCard(int(state.range(0)));
    setup.brand = WinCardBrand{fieldText(int(state.range(0)), QStringLiteral("Acme Apps")), std::nullopt};
    setup.prepare = [](WinCardSpec, CancelToken) -> QCoro::Task<QUrl> { co_return QUrl(); };
    setup.open = [](const QUrl&) { return false; };
    setup.closeWindow = [] {};
    setup.lifetime = std::make_shared<WinCardXShareLifetime>();
    for (auto _ : state) {
        WinCardXShareView view(setup);
        benchmark::DoNotOptimize(view.grab());
    }
}
BENCHMARK(BM_ShareWindow)->ArgName("text")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The money card of one business and of two, their names long fields: made,
// laid out and painted once.
static void BM_MoneyCard(benchmark::State& state) {
    moneycard_test::MoneyCardFixture fixture;
    const QString name = fieldText(int(state.range(0)), QStringLiteral("Acme Tools"));
    const BusinessSource stripe = BusinessSource::stripe(revenuewindow_test::kStripeA);
    fixture.directory->refreshInventory({{stripe, QStringLiteral("Stripe")}, {BusinessSource::paddle(), QStringLiteral("Paddle")}},
                                        false);
    const auto acme = fixture.directory->create(name, stripe);
    if (state.range(1) == 2) fixture.directory->create(name + QLatin1Char('2'), BusinessSource::paddle());
    fixture.directory->select(acme);
    QCoreApplication::processEvents();
    const MoneyText money = [](const Decimal& amount, const QString& currency) {
        return formatMoney(amount.toDouble(), currency);
    };
    for (auto _ : state) {
        MoneyCardView view(*fixture.model, money, [] {});
        view.refresh();
        benchmark::DoNotOptimize(view.grab());
        if (!acme || view.face().header.title.value_or(view.face().header.choices.value(1)) != name)
            state.SkipWithError("the card does not show the name");
    }
}
BENCHMARK(BM_MoneyCard)->ArgNames({"text", "businesses"})->ArgsProduct({{0, 1, 2, 3}, {1, 2}})->Unit(benchmark::kMillisecond);

// The Revenue window's figures with long connection names, messages, status
// and a long currency code: one redraw, laid out and painted.
static void BM_RevenueView(benchmark::State& state) {
    testing_support::TempDefaults defaults;
    revenuewindow_test::FakeFeed feed;
    revenuewindow_test::fillFixture(feed);
    if (state.range(0) > 0) revenuewindow_test::replaceOutsideTexts(feed, fieldText(int(state.range(0)), QString()));
    auto directory = revenuewindow_test::fixtureDirectory();
    RevenueView::Options options;
    options.defaults = &defaults.get();
    RevenueView view(feed, *directory, std::move(options));
    view.resize(720, 900);
    for (auto _ : state) {
        feed.publish();
        benchmark::DoNotOptimize(view.grab());
    }
}
BENCHMARK(BM_RevenueView)->ArgName("text")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

namespace {

struct NoNotch : ScreenGeometry {
    std::optional<double> notchEnd(const QRectF&) const override { return std::nullopt; }
    bool drawn(const QRectF&) const override { return true; }
};

} // namespace

// The tray with today's sale in a currency code that is a long field: the
// figure beside the icon and in the tooltip worked out, the icon drawn with
// room for a title, and the menu's revenue row measured.
static void BM_Tray(benchmark::State& state) {
    testing_support::TempDefaults defaults;
    Settings settings(*defaults);
    settings.setMenuBarMetric(MenuBarMetric::today);
    const FixedClock clock(Instant::fromUnix(1772384700));
    const QString currency = fieldText(int(state.range(0)), QStringLiteral("usd"));
    MonkeyEvent::NowOptions sale;
    sale.amount = 9.99;
    sale.currency = currency;
    sale.externalID = QStringLiteral("ch_1");
    SaleBook::record(MonkeyEvent::now(QStringLiteral("sale"), QStringLiteral("New sale!"), sale, clock), *defaults);
    TrayStatusItemView view;
    NoNotch screens;
    StatusItem item(&view, settings, screens, clock);
    item.setLedgerSource([&] { return SaleBook::state(*defaults); });
    StatusMenuActions actions;
    MenuFigure figure{MenuBarMetric::allTime, {{currency, Decimal::fromDouble(1200)}}, std::nullopt};
    actions.menuFigures = [&] { return QList<MenuFigure>{figure}; };
    StatusMenu menu(settings, nullptr, nullptr, actions);
    for (auto _ : state) {
        item.refreshMenuTotal();
        benchmark::DoNotOptimize(view.render(QSize(160, 22)));
        menu.menuNeedsUpdate();
        benchmark::DoNotOptimize(menu.menu()->sizeHint());
    }
    state.counters["title_chars"] = double(view.title().size());
}
BENCHMARK(BM_Tray)->ArgName("text")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The inbox's own share: one scan that reads the file, decodes its event and
// removes it (the file is written again outside the timing).
static void BM_InboxRead(benchmark::State& state) {
    const QByteArray bytes = testing_support::saleFile(int(state.range(0)));
    testing_support::TempDir dir;
    qint64 delivered = 0;
    Inbox inbox(dir.path(), [&](const QList<MonkeyEvent>& batch) { delivered += batch.size(); });
    for (auto _ : state) {
        state.PauseTiming();
        QFile f(dir.file(QStringLiteral("e.json")));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) state.SkipWithError("cannot write");
        f.close();
        state.ResumeTiming();
        inbox.scan();
    }
    if (delivered != state.iterations()) state.SkipWithError("a file was not delivered");
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_InboxRead)->ArgName("file")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
