// The daily sales summary report (tab-separated) as a Summary.
#include <algorithm>
#include <cmath>

#include <QLocale>
#include <QSet>

#include "appstore/AppStoreConnect.h"
#include "base/LineBreak.h"

namespace AppStoreConnect {

// ---- value types ----

QString Summary::eventID() const {
    return QStringLiteral("appstore-") + day + (scopeID ? QLatin1Char('-') + *scopeID : QString());
}

bool Summary::isEmpty() const { return sales == 0 && renewals == 0 && refunds == 0; }

namespace {
bool sameRows(const QList<StoreRefundRow>& a, const QList<StoreRefundRow>& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].title != b[i].title || a[i].units != b[i].units || a[i].proceeds != b[i].proceeds ||
            a[i].currency != b[i].currency)
            return false;
    return true;
}
} // namespace

bool Summary::operator==(const Summary& o) const {
    return day == o.day && businessReportRevision == o.businessReportRevision && scopeID == o.scopeID &&
           businessReports == o.businessReports && sales == o.sales && renewals == o.renewals &&
           refunds == o.refunds && proceeds == o.proceeds && unitsByCurrency == o.unitsByCurrency &&
           titles == o.titles && saleProceeds == o.saleProceeds && saleUnits == o.saleUnits &&
           downloads == o.downloads && downloadTitles == o.downloadTitles && ignoredUnits == o.ignoredUnits &&
           unknownTypes == o.unknownTypes && sameRows(refundRows, o.refundRows) && apps == o.apps &&
           otherAppUnits == o.otherAppUnits && unreadableRows == o.unreadableRows;
}

bool ScopedSummary::operator==(const ScopedSummary& o) const {
    return businessID == o.businessID && summary == o.summary;
}

ReportError::ReportError(Kind kind, const QString& text)
    : std::runtime_error((kind == Kind::missingColumn ? QStringLiteral("missing column ") + text
                                                       : QStringLiteral("a row of another day: ") + text)
                             .toStdString()),
      kind(kind), text(text) {}

const std::set<QString>& appTypes() {
    static const std::set<QString> types{"1", "1F", "1T", "F1", "1-B", "F1-B", "1E", "1EP", "1EU"};
    return types;
}

const std::set<QString>& purchaseTypes() {
    static const std::set<QString> types = [] {
        std::set<QString> all = appTypes();
        for (const char* t : {"IA1", "IA1-M", "FI1", "IA9", "IA9-M", "IAY", "IAY-M"}) all.insert(QString::fromLatin1(t));
        return all;
    }();
    return types;
}

const std::set<QString>& notPurchases() {
    static const std::set<QString> types{"3", "3F", "7", "7F", "7T", "F7", "IA3"};
    return types;
}

bool codePointLess(const QString& a, const QString& b) {
    const QList<uint> x = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> y = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

// ---- reading the table ----

namespace {

bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

// Trimmed of Unicode space separators and tabs, in canonical composed form, so
// that canonically equivalent texts compare equal.
QString cell(QStringView text) {
    qsizetype start = 0, end = text.size();
    while (start < end && isBlank(text[start])) ++start;
    while (end > start && isBlank(text[end - 1])) --end;
    QString out = text.mid(start, end - start).toString();
    bool ascii = true;
    for (QChar c : out)
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    return ascii ? out : out.normalized(QString::NormalizationForm_C);
}

QList<QStringView> lines(const QString& text) {
    QList<QStringView> out;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i])) continue;
        if (i > start) out.append(QStringView(text).mid(start, i - start));
        start = i + 1;
    }
    return out;
}

QStringList cells(QStringView line) {
    QStringList out;
    for (QStringView piece : line.split(QLatin1Char('\t'))) out << cell(piece);
    return out;
}

// A number cell: thousands separators dropped; text that is no number reads 0.
double number(const QString& text) {
    if (text.isEmpty()) return 0;
    QString plain = text;
    plain.remove(QLatin1Char(','));
    bool ok = false;
    const double v = QLocale::c().toDouble(plain, &ok);
    return ok ? v : 0;
}

struct Columns {
    qsizetype type = -1, units = -1, proceeds = -1, currency = -1, price = -1, title = -1, begin = -1;
    qsizetype subscription = -1, appleID = -1, sku = -1, parent = -1;
};

Columns findColumns(const QStringList& header) {
    Columns c;
    const std::pair<const char*, qsizetype*> required[] = {
        {"product type identifier", &c.type}, {"units", &c.units},  {"developer proceeds", &c.proceeds},
        {"currency of proceeds", &c.currency}, {"customer price", &c.price}, {"title", &c.title},
        {"begin date", &c.begin}};
    for (const auto& [name, index] : required) {
        const QString wanted = QString::fromLatin1(name);
        for (qsizetype i = 0; i < header.size(); ++i)
            if (header[i] == wanted || header[i].startsWith(wanted + QStringLiteral(" ("))) {
                *index = i;
                break;
            }
        if (*index < 0) throw ReportError(ReportError::Kind::missingColumn, wanted);
    }
    const std::pair<const char*, qsizetype*> optional[] = {
        {"subscription", &c.subscription}, {"apple identifier", &c.appleID}, {"sku", &c.sku},
        {"parent identifier", &c.parent}};
    for (const auto& [name, index] : optional) *index = header.indexOf(QString::fromLatin1(name));
    return c;
}

// The numbers of a text split at `separator`, pieces that are no number dropped.
QList<qint64> numbers(const QString& text, QChar separator) {
    QList<qint64> out;
    for (const QString& piece : text.split(separator, Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 n = piece.toLongLong(&ok);
        if (ok) out << n;
    }
    return out;
}

// One table row: the cells the summary reads, its numbers and its app.
struct Row {
    QString type, title, currency, begin;
    bool renewal = false;
    double units = 0, price = 0, proceeds = 0;
    ReportApp app;

    // A report never holds such numbers; a row that does is left out whole,
    // so no sum can overflow or turn into infinity.
    bool readable() const {
        return std::isfinite(units) && std::isfinite(price) && std::isfinite(proceeds) &&
               std::abs(units) <= kMaxUnits && std::abs(price) <= kMaxMoney && std::abs(proceeds) <= kMaxMoney;
    }

    static Row read(QStringView line, const Columns& c) {
        const QList<QStringView> pieces = line.split(QLatin1Char('\t'));
        const auto field = [&pieces](qsizetype column) {
            return column >= 0 && column < pieces.size() ? cell(pieces[column]) : QString();
        };
        Row r;
        r.type = field(c.type);
        r.title = field(c.title);
        r.currency = field(c.currency).toUpper();
        r.begin = field(c.begin);
        r.renewal = c.subscription >= 0 && field(c.subscription).toLower() == QLatin1String("renewal");
        r.units = number(field(c.units));
        r.price = number(field(c.price));
        r.proceeds = number(field(c.proceeds));
        r.app = ReportApp{field(c.appleID), r.title, field(c.sku), field(c.parent), QString()};
        return r;
    }
};

struct Accumulator {
    Summary summary;
    std::map<QString, qint64> titleUnits;
    std::map<QString, qint64> downloadUnits;
    std::set<QString> unknown;

    void count(const Row& row) {
        if (!row.readable()) {
            summary.unreadableRows += 1;
            return;
        }
        const QString& type = row.type;
        const QString& title = row.title;
        const double units = row.units, price = row.price, proceeds = row.proceeds;
        const auto u = static_cast<qint64>(std::round(units));
        if (price == 0 && u > 0 && appTypes().count(type)) {
            summary.downloads += u;
            downloadUnits[title] += u;
            return;
        }
        if (price == 0 || notPurchases().count(type)) {
            summary.ignoredUnits += std::abs(u);
            return;
        }
        if (!purchaseTypes().count(type)) unknown.insert(type);
        const QString& currency = row.currency;
        if (u < 0) {
            summary.refunds += -u;
            const double refunded = static_cast<double>(-u) * proceeds;
            if (refunded > 0) summary.refundRows.append(StoreRefundRow{title, -u, refunded, currency});
        } else if (row.renewal) {
            summary.renewals += u;
        } else {
            summary.sales += u;
        }
        summary.proceeds[currency] += units * proceeds;
        summary.unitsByCurrency[currency] += std::abs(u);
        if (u < 1) return;
        titleUnits[title] += u;
        summary.saleProceeds[currency] += proceeds * static_cast<double>(u);
        summary.saleUnits[currency] += u;
    }

    static QStringList ordered(const std::map<QString, qint64>& units) {
        QList<std::pair<QString, qint64>> list(units.begin(), units.end());
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            if (a.second != b.second) return a.second > b.second;
            return codePointLess(a.first, b.first);
        });
        QStringList out;
        for (const auto& [title, n] : list) out << title;
        return out;
    }

    Summary finish() {
        summary.titles = ordered(titleUnits);
        summary.downloadTitles = ordered(downloadUnits);
        QStringList types(unknown.begin(), unknown.end());
        std::sort(types.begin(), types.end(), codePointLess);
        summary.unknownTypes = types;
        return summary;
    }
};

} // namespace

Summary summarize(const QString& tsv, const QString& day, const AppSelection& apps,
                  const std::optional<Routes>& businessForApp, const std::optional<std::set<QUuid>>& validBusinessIDs) {
    const QList<QStringView> all = lines(tsv);
    Summary empty;
    empty.day = day;
    if (all.isEmpty()) return empty;

    QStringList header = cells(all.first());
    for (QString& name : header) name = name.toLower();
    const Columns c = findColumns(header);

    const QList<qint64> wanted = numbers(day, QLatin1Char('-'));
    std::set<QString> chosenSkus = apps.skus;
    QList<ReportApp> reportApps;
    QSet<QString> reportIDs;
    QList<Row> rows;
    rows.reserve(all.size() - 1);
    for (qsizetype i = 1; i < all.size(); ++i) {
        Row row = Row::read(all[i], c);
        const QList<qint64> date = numbers(row.begin, QLatin1Char('/'));
        // The report writes month/day/year.
        if (date.size() != 3 || wanted.size() != 3 || date[2] != wanted[0] || date[0] != wanted[1] ||
            date[1] != wanted[2])
            throw ReportError(ReportError::Kind::wrongDay, row.begin);
        if (!row.app.id.isEmpty() && !reportIDs.contains(row.app.id)) {
            reportIDs.insert(row.app.id);
            reportApps.append(row.app);
        }
        // An app chosen by id brings along the in-app purchases whose parent is its SKU.
        if (!apps.ids.empty() && apps.ids.count(row.app.id) && row.app.parent.isEmpty() && !row.app.sku.isEmpty())
            chosenSkus.insert(row.app.sku);
        rows.append(std::move(row));
    }

    Accumulator whole{empty, {}, {}, {}};
    whole.summary.apps = reportApps;
    std::optional<Routes> routes;
    if (businessForApp) routes = routingTable(*businessForApp, reportApps);
    // Shares in the order their businesses first occur; the key "" is the share without a business.
    QList<std::pair<std::optional<QUuid>, Accumulator>> shares;

    for (const Row& row : rows) {
        const QString& id = row.app.id;
        const QString& parent = row.app.parent;
        if (!apps.ids.empty() && !apps.ids.count(id) && !(!parent.isEmpty() && chosenSkus.count(parent))) {
            if (std::isfinite(row.units) && std::abs(row.units) <= kMaxUnits)
                whole.summary.otherAppUnits += std::abs(static_cast<qint64>(std::round(row.units)));
            else
                whole.summary.unreadableRows += 1;
            continue;
        }
        whole.count(row);
        if (!routes) continue;
        std::optional<QUuid> owner = business(row.app, *routes);
        if (owner && validBusinessIDs && !validBusinessIDs->count(*owner)) owner.reset();
        auto share = std::find_if(shares.begin(), shares.end(), [&](const auto& s) { return s.first == owner; });
        if (share == shares.end()) {
            Accumulator fresh;
            fresh.summary.day = day;
            fresh.summary.scopeID =
                owner ? owner->toString(QUuid::WithoutBraces).toLower() : QStringLiteral("unassigned");
            shares.append({owner, fresh});
            share = shares.end() - 1;
        }
        Summary& s = share->second.summary;
        if (!id.isEmpty() && std::none_of(s.apps.begin(), s.apps.end(), [&](const ReportApp& a) { return a.id == id; }))
            s.apps.append(row.app);
        share->second.count(row);
    }

    Summary result = whole.finish();
    for (auto& [owner, accumulator] : shares) result.businessReports.append(ScopedSummary{owner, accumulator.finish()});
    return result;
}

} // namespace AppStoreConnect
