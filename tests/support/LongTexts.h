#pragma once

#include <algorithm>
#include <string>

#include <QAbstractButton>
#include <QAction>
#include <QByteArray>
#include <QComboBox>
#include <QLabel>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

// Outside texts far longer than anything drawn, as an inbox file or a
// provider may carry them.
namespace testing_support {

// `length` characters of words of 2 to 8 letters, the same every time.
inline QString wordsOfLength(qsizetype length) {
    static const char* const kWords[] = {"an",     "order", "for",     "plan", "customer",
                                         "yearly", "gift",  "monkey",  "bell", "renewal"};
    QString out;
    out.reserve(length + 10);
    for (int i = 0; out.size() < length; ++i) {
        if (!out.isEmpty()) out += QLatin1Char(' ');
        out += QLatin1String(kWords[(i * 7) % 10]);
    }
    out.truncate(length);
    return out;
}

// Inbox files of a sale: 0 an ordinary one; 1 a headline of 900,000 letters
// without a space; 2 a "who" and a "detail" of 450,000 characters of words each.
inline QByteArray saleFile(int which) {
    nlohmann::json j{{"kind", "sale"},       {"headline", "$9.99 Pro plan"}, {"who", "ada@example.com"},
                     {"detail", "via Stripe"}, {"amount", 9.99},             {"currency", "usd"},
                     {"id", "ch_1"},           {"at", "2026-03-01T17:05:09Z"}};
    if (which == 1) j["headline"] = std::string(900'000, 'W');
    if (which == 2) {
        j["who"] = wordsOfLength(450'000).toStdString();
        j["detail"] = wordsOfLength(450'000).toStdString();
    }
    return QByteArray::fromStdString(j.dump());
}

// Every text a window hands its widgets under `root`: labels, buttons,
// picker items and actions.
inline QStringList widgetTexts(const QObject& root) {
    QStringList out;
    for (const QLabel* l : root.findChildren<QLabel*>()) out << l->text() << l->accessibleName();
    for (const QAbstractButton* b : root.findChildren<QAbstractButton*>()) out << b->text();
    for (const QComboBox* c : root.findChildren<QComboBox*>())
        for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    for (const QAction* a : root.findChildren<QAction*>()) out << a->text();
    return out;
}

inline qsizetype longest(const QStringList& texts) {
    qsizetype most = 0;
    for (const QString& t : texts) most = std::max(most, t.size());
    return most;
}

} // namespace testing_support

