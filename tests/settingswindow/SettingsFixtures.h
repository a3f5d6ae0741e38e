#pragma once

// A Stripe account manager over a fake Stripe on 127.0.0.1 and the real
// Secret Service, with the section that shows it.
#include <memory>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/Keychain.h"
#include "providers/stripe/StripeAccounts.h"
#include "settingswindow/KeyForm.h"
#include "settingswindow/RelativeTime.h"
#include "settingswindow/SectionKit.h"
#include "settingswindow/StatusLine.h"
#include "settingswindow/StripeAccountRow.h"
#include "settingswindow/StripeSection.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

namespace settingswindow_test {

using testing_support::FakeHttpServer;
using testing_support::spinUntil;

// Stripe's "v1/account" reply for an account id and a dashboard name.
inline nlohmann::json account(const QString& id, const QString& name) {
    return {{"id", id.toStdString()}, {"settings", {{"dashboard", {{"display_name", name.toStdString()}}}}}};
}

// An environment variable set for the test's life.
struct EnvOverride {
    QByteArray name;
    EnvOverride(const char* variable, const QByteArray& value) : name(variable) { qputenv(variable, value); }
    ~EnvOverride() { qunsetenv(name.constData()); }
};

inline FakeHttpServer::Reply emptyList() { return FakeHttpServer::Reply::json(200, {{"data", nlohmann::json::array()}}); }

// Answers "v1/account" by the key in the request: each key its own account.
struct FakeStripe {
    FakeHttpServer server;
    std::map<QByteArray, FakeHttpServer::Reply> accounts;
    FakeHttpServer::Reply fallback = FakeHttpServer::Reply::json(
        401, {{"error", {{"message", "Invalid API Key provided"}}}});

    FakeStripe() {
        server.on("GET", "/v1/account", [this](const FakeHttpServer::Request& r) {
            const auto found = accounts.find(r.header("authorization").mid(7));
            return found == accounts.end() ? fallback : found->second;
        });
        server.on("GET", "/v1/charges", emptyList());
        server.on("GET", "/v1/invoices", emptyList());
    }
    void add(const QString& key, const QString& id, const QString& name) {
        accounts[key.toUtf8()] = FakeHttpServer::Reply::json(200, account(id, name));
    }
    int accountChecks() const { return static_cast<int>(server.requestsTo(QStringLiteral("/v1/account")).size()); }
};

struct StripeFixture {
    FakeStripe stripe;
    testing_support::TempDefaults defaults;
    std::unique_ptr<StripeAccounts> accounts;
    RelativeTimeTicker ticker{Clock::system()};
    std::unique_ptr<StripeSection> section;

    StripeFixture() {
        StripeAccounts::Options o;
        o.defaults = &defaults.get();
        o.request = StripeWatcher::httpRequest(stripe.server.url(), 5000);
        accounts = std::make_unique<StripeAccounts>([](const MonkeyEvent&) {}, o);
        section = std::make_unique<StripeSection>(*accounts, ticker);
        section->resize(520, 400);
        section->show();
    }
    ~StripeFixture() {
        section.reset();
        // The keyring items go with the test.
        if (accounts)
            for (const StripeAccount& a : StripeAccounts::savedAccounts(defaults.get()))
                accounts->remove(a.id);
    }

    KeyForm* form() const { return section->addForm(); }
    // Types the key into a form and presses Return in its field.
    static void typeAndReturn(KeyForm* form, const QString& key) {
        QTest::keyClicks(form->field(), key);
        QTest::keyClick(form->field(), Qt::Key_Return);
    }
    bool settled() const { return !section->redrawPending() && !accounts->isConnecting(); }
    // Runs the event loop until the section shows `count` cards and no check runs.
    bool waitForCards(int count) const {
        return spinUntil([&] { return settled() && section->cards().size() == count; });
    }
    // The settings file and every log line of this process.
    QByteArray settingsBytes() const {
        QFile f(defaults.path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

} // namespace settingswindow_test
