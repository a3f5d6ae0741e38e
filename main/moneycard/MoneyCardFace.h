#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "base/Decimal.h"
#include "base/Instant.h"
#include "money/MoneyCardMath.h"
#include "platform/Calendar.h"

class MoneyCardModel;

// Everything the card reads of its model, gathered once per evaluation.
struct MoneyCardFacts {
    struct Business {
        QUuid id;
        QString name;
    };

    bool hasContent = false;
    QStringList currencies;
    QStringList emptyStateLines;
    QStringList permissionProblems;
    QString scopeName;
    QList<Business> businesses;
    std::optional<QUuid> selectedBusinessID;
    bool canEdit = true;
    QMap<int, QList<MoneyPoint>> points;               // by MoneyCardSeries
    QMap<int, std::optional<CurrencyAmounts>> current; // by MoneyCardSeries
    QMap<int, std::optional<QString>> historyNotes;    // by MoneyCardSeries

    static MoneyCardFacts of(const MoneyCardModel& model);
};

// The card's three values of its own.
struct MoneyCardChoice {
    MoneyCardSeries series = MoneyCardSeries::mrr;
    QString chosenCurrency;
    std::optional<MoneyPoint> hovered;
};

// The money text of an amount in a currency code.
using MoneyText = std::function<QString(const Decimal&, const QString&)>;

// What the card shows, as texts and values: a pure function of the facts and
// the choice, so the widgets only lay it out.
struct MoneyCardFace {
    struct Line {
        QString text;
        bool negative = false; // red when it begins with "-"
    };
    struct Tile {
        QString title;
        QStringList amounts; // empty: the tile shows "—"
        QList<Line> changes;
    };
    struct Header {
        std::optional<QString> title; // fewer than two businesses
        QStringList choices;          // "All businesses" first, then each business
        QList<std::optional<QUuid>> ids;
        int chosen = 0;
        bool enabled = true;
    };
    enum class Chart { none, chart, figure, placeholder };

    Header header;
    bool hasContent = false;
    QStringList emptyLines;
    QList<Tile> tiles;
    QString readOut;
    QStringList currencyChoices; // empty: no currency picker
    std::optional<QString> shownCurrency;
    Chart chart = Chart::none;
    QString chartText; // the big figure or the placeholder's message
    bool bars = false;
    QList<MoneyPoint> points;
    std::optional<QString> rangeText;
    std::optional<QString> historyNote;
    QStringList permissionProblems;

    static inline const QString hint =
        QStringLiteral("Hover his head \u00b7 click it to pin \u00b7 Esc or \u2715 closes a pinned card");
    static inline const QString emptyTile = QStringLiteral("\u2014");
    static inline const QString noSalesLine = QStringLiteral("No sales seen in the last 6 months.");
    static inline const QString nothingToChartLine =
        QStringLiteral("Nothing to chart yet. Open Revenue to load your figures.");
    static inline const QString historyBuildsLine = QStringLiteral("History builds from today.");
    static inline const QString lastMonthsLine = QStringLiteral("Last 6 months");
    static inline const QString lastMonthsByDayLine = QStringLiteral("Last 6 months, by day");

    static MoneyCardFace of(const MoneyCardFacts& facts, const MoneyCardChoice& choice, const MoneyText& money,
                            const QString& locale, const Calendar& calendar);

    // The currency the tiles' changes, the chart, the read-out and the shared
    // card use: the chosen code when the card has it, else the first in text
    // order; but when that code has no value in the chosen line while another
    // has one, the first code with values. A single sale in euros must not
    // chart dollar MRR as a flat line of zeros in euros.
    static std::optional<QString> currencyFor(const MoneyCardFacts& facts, const MoneyCardChoice& choice);
};

namespace MoneyCardHover {
// The index of the point nearest in time; the earliest of equally near points.
std::optional<qsizetype> nearest(const QList<MoneyPoint>& points, Instant at);
// The amount of a point in a currency, 0 when it has none.
Decimal amount(const MoneyPoint& point, const QString& currency);
} // namespace MoneyCardHover
