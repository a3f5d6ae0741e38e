// The Settings window's general sections over temporary user defaults:
// Celebrations (the tray figure and the sales wall), quiet notes and usage
// counts; each control writes its key, follows other writers, and the usage
// switch cancels a ping under way at a fake endpoint on loopback.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "settings/Settings.h"
#include "settingswindow/CelebrationsSection.h"
#include "settingswindow/LabelledStepper.h"
#include "settingswindow/QuietNotesSection.h"
#include "settingswindow/UsageCountsSection.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"
#include "usage/FunnelPing.h"
#include "usage/FunnelTransport.h"

using testing_support::FakeHttpServer;
using testing_support::spinUntil;
using testing_support::TempDefaults;

namespace {

// Runs what is queued now: the sections' handlers of a settings write are.
void flush() {
    // sendPostedEvents delivers the events already queued; processEvents then handles whatever
    // those deliveries posted and any pending system events.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// ICU writes "5:00 PM" with a narrow no-break space before the period.
QString spaced(QString text) {
    // replace works on the copy taken by value, so the caller's string is left as it was.
    return text.replace(QChar(0x202F), QLatin1Char(' '));
}

// defaults is built before settings, which keeps a reference to it. The three sections are created
// with new and no parent; the layout makes window their owner.
struct Harness {
    TempDefaults defaults;
    Settings settings{*defaults};
    QWidget window;
    CelebrationsSection* celebrations = new CelebrationsSection(settings);
    QuietNotesSection* quiet = new QuietNotesSection(settings);
    UsageCountsSection* usage = new UsageCountsSection(*defaults);

    Harness() {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(22, 22, 22, 22);
        layout->setSpacing(16);
        // Adding a section to the layout reparents it to window, which from then on deletes it.
        for (QWidget* section : std::initializer_list<QWidget*>{celebrations, quiet, usage})
            layout->addWidget(section);
        layout->addStretch(1);
        window.resize(560, 900);
        window.show();
        // Waits until the window is mapped, so that clicks and widths below act on laid-out
        // widgets.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

TEST(GeneralSections, WithNothingStoredTheyShowTheDefaults) {
    Harness h;
    CelebrationsSection& c = *h.celebrations;
    EXPECT_EQ(c.metricPicker()->currentText(), QStringLiteral("Nothing"));
    QStringList titles;
    for (int i = 0; i < c.metricPicker()->count(); ++i)
        titles << c.metricPicker()->itemText(i);
    EXPECT_EQ(titles, (QStringList{"Nothing", "Today's sales", "All-time sales", "MRR", "ARR"}));
    EXPECT_TRUE(c.wallSwitch()->isChecked());
    EXPECT_EQ(c.dayPicker()->currentText(), QStringLiteral("Friday"));
    EXPECT_EQ(c.dayPicker()->width(), 160);
    EXPECT_EQ(spaced(c.hourStepper()->text()), QStringLiteral("5:00 PM"));
    EXPECT_EQ(c.minuteStepper()->text(), QStringLiteral("min"));
    EXPECT_FALSE(h.quiet->refundSwitch()->isChecked());
    EXPECT_TRUE(h.usage->usageSwitch()->isChecked());
    // Every label in the window must be plain text, so no shown text is ever read as rich text.
    for (const QLabel* label : h.window.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST(GeneralSections, TheTimeLabelIsTheLocalesShortTime) {
    // Midnight reads 12:00 AM, and minutes are padded to two digits while hours are not, as in
    // 9:05 AM.
    const std::pair<std::pair<int, int>, QString> cases[] = {
        {{0, 0}, "12:00 AM"}, {{9, 5}, "9:05 AM"}, {{17, 0}, "5:00 PM"}, {{23, 59}, "11:59 PM"}};
    for (const auto& [time, text] : cases)
        EXPECT_EQ(spaced(CelebrationsSection::timeLabel(time.first, time.second)), text);
}

TEST(GeneralSections, EachControlWritesItsKey) {
    Harness h;
    CelebrationsSection& c = *h.celebrations;
    // setCurrentIndex alone does not emit activated, so the signal is emitted by hand, as a
    // person's pick would do; the stored metric must follow each time.
    for (MenuBarMetric m : MenuBarMetrics::allCases()) {
        const int index = c.metricPicker()->findText(MenuBarMetrics::title(m));
        c.metricPicker()->setCurrentIndex(index);
        Q_EMIT c.metricPicker()->activated(index);
        EXPECT_EQ(h.settings.menuBarMetric(), m);
    }
    const int monday = c.dayPicker()->findText(QStringLiteral("Monday"));
    c.dayPicker()->setCurrentIndex(monday);
    // From the default Friday 17:00, picking Monday, one hour down and one minute up gives day 2
    // at 16:01. The other tests show that day 1 is Sunday and day 3 is Tuesday.
    Q_EMIT c.dayPicker()->activated(monday);
    QTest::mouseClick(c.hourStepper()->downButton(), Qt::LeftButton);
    QTest::mouseClick(c.minuteStepper()->upButton(), Qt::LeftButton);
    EXPECT_EQ(h.settings.wallSchedule(), (WallSchedule{true, 2, 16, 1}));
    EXPECT_EQ(spaced(c.hourStepper()->text()), QStringLiteral("4:01 PM"))
        << "the hour's label shows the whole time";
    EXPECT_EQ(c.minuteStepper()->text(), QStringLiteral("min"));

    h.quiet->refundSwitch()->click();
    EXPECT_TRUE(h.settings.refundNotes());
    h.usage->usageSwitch()->click();
    // Switching the counts off stores an explicit false rather than removing the key, hence both
    // checks.
    EXPECT_FALSE(h.defaults->boolValue(FunnelPing::enabledKey));
    EXPECT_TRUE(h.defaults->hasStoredValue(FunnelPing::enabledKey));
}

TEST(GeneralSections, TheSteppersStopAtTheirEnds) {
    struct Case {
        const char* name;
        bool hour;
        int start;
        bool up;
    };
    // Each case starts a stepper at its bound and pushes past it; both the value and the stored
    // schedule must stay the same.
    const Case cases[] = {{"hour 23 up", true, 23, true},
                          {"hour 0 down", true, 0, false},
                          {"minute 59 up", false, 59, true},
                          {"minute 0 down", false, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Harness for each case, so one case's writes cannot leak into the next.
        Harness h;
        WallSchedule s = WallSchedule::fridayEvening();
        (c.hour ? s.hour : s.minute) = c.start;
        h.settings.setWallSchedule(s);
        // The stepper shows the write only after the section's queued handler has run.
        flush();
        LabelledStepper* stepper = c.hour ? h.celebrations->hourStepper() : h.celebrations->minuteStepper();
        QTest::mouseClick(c.up ? stepper->upButton() : stepper->downButton(), Qt::LeftButton);
        EXPECT_EQ(stepper->value(), c.start);
        EXPECT_EQ(h.settings.wallSchedule(), s);
    }
}

TEST(GeneralSections, TurningTheWallOffGreysTheScheduleAndKeepsIt) {
    Harness h;
    CelebrationsSection& c = *h.celebrations;
    // Turning the wall off clears only the enabled flag; Tuesday at 9:30 survives and comes back
    // when it is turned on again.
    h.settings.setWallSchedule(WallSchedule{true, 3, 9, 30});
    flush();
    c.wallSwitch()->click();
    EXPECT_EQ(h.settings.wallSchedule(), (WallSchedule{false, 3, 9, 30}));
    EXPECT_FALSE(c.dayPicker()->isEnabled());
    EXPECT_FALSE(c.hourStepper()->isEnabled());
    EXPECT_FALSE(c.minuteStepper()->isEnabled());
    c.wallSwitch()->click();
    EXPECT_EQ(h.settings.wallSchedule(), (WallSchedule{true, 3, 9, 30}));
    EXPECT_TRUE(c.dayPicker()->isEnabled());
    EXPECT_TRUE(c.hourStepper()->isEnabled());
    EXPECT_TRUE(c.minuteStepper()->isEnabled());
    EXPECT_EQ(c.dayPicker()->currentText(), QStringLiteral("Tuesday"));
    EXPECT_EQ(spaced(c.hourStepper()->text()), QStringLiteral("9:30 AM"));
}

TEST(GeneralSections, AnotherWriterIsFollowedAtOnce) {
    Harness h;
    // A second Defaults over the same file writes on its own. sync on the harness's Defaults makes
    // it read those writes, and flush then runs the sections' handlers.
    std::unique_ptr<Defaults> other = h.defaults.reopen();
    Settings elsewhere(*other);
    elsewhere.setMenuBarMetric(MenuBarMetric::mrr);
    elsewhere.setRefundNotes(true);
    // The usage key is written directly, as UsageCountsSection reads Defaults rather than
    // Settings.
    other->setBool(FunnelPing::enabledKey, false);
    elsewhere.setWallSchedule(WallSchedule{false, 1, 8, 15});
    h.defaults->sync();
    flush();
    EXPECT_EQ(h.celebrations->metricPicker()->currentText(), QStringLiteral("MRR"));
    EXPECT_FALSE(h.celebrations->wallSwitch()->isChecked());
    EXPECT_EQ(h.celebrations->dayPicker()->currentText(), QStringLiteral("Sunday"));
    EXPECT_FALSE(h.celebrations->dayPicker()->isEnabled());
    EXPECT_EQ(spaced(h.celebrations->hourStepper()->text()), QStringLiteral("8:15 AM"));
    EXPECT_TRUE(h.quiet->refundSwitch()->isChecked());
    EXPECT_FALSE(h.usage->usageSwitch()->isChecked());
}

// Off cancels the ping under way; on sends nothing by itself.
TEST(GeneralSections, TurningUsageCountsOffCancelsThePingUnderWay) {
    Harness h;
    FakeHttpServer server;
    // hold() leaves the POST unanswered, so the ping stays under way until it is cancelled or
    // released.
    server.on("POST", "/api/ping", FakeHttpServer::Reply::text(204, {}).hold());
    auto done = std::make_shared<bool>(false);
    // The url and the flag are parameters rather than captures. The lambda object is a temporary
    // that ends with this statement, while parameters are copied into the coroutine frame.
    [](QUrl url, std::shared_ptr<bool> finished) -> QCoro::Task<> {
        co_await FunnelTransport::shared().send("{\"event\":\"daily_active\"}", url);
        *finished = true;
    }(server.url(QStringLiteral("/api/ping")), done);
    // Waits until the server holds the request, so the switch acts on a send that is really in
    // flight.
    ASSERT_TRUE(spinUntil([&] { return server.heldCount() == 1; }, 10000));

    h.usage->usageSwitch()->click();
    flush();
    // Once cancelled, the awaited send completes and the transport has nothing under way.
    EXPECT_TRUE(spinUntil([&] { return *done; }, 2000));
    EXPECT_EQ(FunnelTransport::shared().underWay(), 0);

    h.usage->usageSwitch()->click();
    flush();
    EXPECT_TRUE(h.defaults->boolValue(FunnelPing::enabledKey));
    // Still the single held request, so turning the counts on resent nothing.
    EXPECT_EQ(server.requests().size(), 1) << "turning counts on sends nothing";
    // Answers the held request before the server goes out of scope.
    server.releaseAll();
}

// For a person to look at: the three sections with the wall turned off.
TEST(GeneralSections, Screenshot) {
    Harness h;
    h.settings.setMenuBarMetric(MenuBarMetric::today);
    // With the wall off on day 6 at 17:00, the picture shows the greyed schedule.
    h.settings.setWallSchedule(WallSchedule{false, 6, 17, 0});
    flush();
    // One more pass lets the layout and repaints that follow the writes settle before grab renders
    // the window.
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.window.grab().save(testing_support::artefactDir() +
                                     QStringLiteral("/settings-general-sections.png")));
}

} // namespace
