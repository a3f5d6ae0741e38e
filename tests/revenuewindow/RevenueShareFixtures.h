#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QUrl>

#include "revenuewindow/RevenueShareSection.h"
#include "revenuewindow/RevenueView.h"
#include "support/ManualSleeper.h"
#include "support/TestSupport.h"
#include "wincards/CardSharePicker.h"

#include "revenuewindow/RevenueWindowFixtures.h"

namespace revenuewindow_test {

// A share picker that records what it was offered; the test answers for the user.
class FakeSharePicker : public CardSharePicker {
public:
    void present(const QRect& at, const QList<CardShareService>&, std::function<void(std::optional<int>)> c) override {
        anchor = at;
        chosen.push_back(std::move(c));
    }
    void close() override {}
    QRect anchor;
    std::vector<std::function<void(std::optional<int>)>> chosen;
};

// What the share section sent out: share counts, draft preparations and
// addresses opened.
struct ShareRecorder {
    QStringList counts;
    QList<WinCardSpec> linkPrepared;
    int uploadsForX = 0;
    int pageUploads = 0;
    QList<QUrl> opened;
};

inline QCoro::Task<QUrl> answer(QUrl url) { co_return url; }

// A Revenue view over the fixture feed and directory whose share section
// reaches only fakes: the picker, the share folder, the sleeper and the four
// draft callbacks.
struct ShareHarness {
    testing_support::TempDefaults defaults;
    testing_support::TempDir shareDir;
    FakeFeed feed;
    FixedClock clock{Instant::fromUnix(1765886400 + 3600)};
    testing_support::ManualSleeper sleeper;
    std::optional<QUuid> acme;
    std::unique_ptr<BusinessDirectory> directory = fixtureDirectory(&acme);
    std::shared_ptr<FakeSharePicker> picker = std::make_shared<FakeSharePicker>();
    ShareRecorder sent;
    // The picker offers the desktop's own services rather than one fake.
    bool desktopServices = false;
    std::unique_ptr<RevenueView> view;

    // Without a view: the test hosts the share options elsewhere.
    explicit ShareHarness(bool withView = true) {
        if (!withView) return;
        RevenueView::Options options;
        options.defaults = &defaults.get();
        options.clock = &clock;
        options.share = shareOptions();
        view = std::make_unique<RevenueView>(feed, *directory, std::move(options));
    }

    RevenueShareOptions shareOptions() {
        RevenueShareOptions o;
        ShareRecorder* r = &sent;
        o.prepareX = [r](WinCardSpec card, CancelToken) {
            r->linkPrepared << card;
            return answer(QUrl(QStringLiteral("https://x.example/intent?from=link")));
        };
        o.prepareImageX = [r](QByteArray, CancelToken) {
            ++r->uploadsForX;
            return answer(QUrl(QStringLiteral("https://x.example/intent?from=upload")));
        };
        o.uploadCard = [r](QByteArray, CancelToken) {
            ++r->pageUploads;
            return answer(QUrl(QStringLiteral("https://cards.example/share/card/abc")));
        };
        o.openX = [r](const QUrl& url) {
            r->opened << url;
            return true;
        };
        o.countShare = [r](const QString& card, const QString& network) { r->counts << card + "/" + network; };
        o.pickerParts.picker = picker;
        o.pickerParts.directory = shareDir.path();
        if (!desktopServices)
            o.pickerParts.services = QList<CardShareService>{
                {"fake", "Fake", [](const CardShareItems&, std::function<void(bool)> done) { done(true); }, false}};
        o.sleeper = &sleeper;
        return o;
    }

    RevenueShareSection& section() const { return *view->shareSection(); }

    // Acme alone: complete, in USD and EUR.
    void selectAcme() { ASSERT_TRUE(directory->select(acme)); }
    void pickMetric(RevenueShareMetric metric) {
        QComboBox* picker = section().metricPicker();
        const int at = picker->findData(metric.rawValue());
        picker->setCurrentIndex(at);
        Q_EMIT picker->activated(at);
    }
    QAction* item(const QString& title) const {
        for (QAction* a : section().shareMenu()->actions())
            if (a->text() == title) return a;
        return nullptr;
    }
};

} // namespace revenuewindow_test
