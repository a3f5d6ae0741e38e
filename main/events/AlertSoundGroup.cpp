/*
 * Maps each alert sound group to its stored raw name and display title through one table, and
 * sorts an event kind into a group. Every lookup scans the six-row table in order, so the table's
 * order is the order allCases reports.
 */
#include "events/AlertSoundGroup.h"

#include "events/MonkeyEvent.h"

namespace {

struct Row {
    AlertSoundGroup::Value value;
    const char* raw;
    const char* title;
};

constexpr Row kRows[] = {
    {AlertSoundGroup::sales, "sales", "Sales"},
    {AlertSoundGroup::renewals, "renewals", "Renewals"},
    {AlertSoundGroup::milestones, "milestones", "Milestones"},
    {AlertSoundGroup::signups, "signups", "Signups, trials, downloads"},
    {AlertSoundGroup::refunds, "refunds", "Refunds, failed payments"},
    {AlertSoundGroup::other, "other", "Everything else"},
};

// A value not found in the table falls back to the first row, the sales row.
const Row& rowOf(AlertSoundGroup g) {
    for (const Row& r : kRows)
        if (r.value == g) return r;
    return kRows[0];
}

} // namespace

const QList<AlertSoundGroup>& AlertSoundGroup::allCases() {
    // Built once, on the first call, from the table in row order; later calls return the same
    // list.
    static const QList<AlertSoundGroup> all = [] {
        QList<AlertSoundGroup> out;
        for (const Row& r : kRows) out.append(r.value);
        return out;
    }();
    return all;
}

std::optional<AlertSoundGroup> AlertSoundGroup::fromRaw(const QString& raw) {
    // Raw names match exactly and case-sensitively: "sales" gives sales, while "Sales" or an
    // unknown name gives nullopt.
    for (const Row& r : kRows)
        if (raw == QLatin1String(r.raw)) return AlertSoundGroup(r.value);
    return std::nullopt;
}

AlertSoundGroup AlertSoundGroup::of(const QString& kind, const std::optional<QString>& winTitle) {
    // A sale or renewal that carries a win title is a milestone note.
    if (kind == QLatin1String("sale") || kind == QLatin1String("mobile_sale"))
        return winTitle ? milestones : sales;
    if (kind == QLatin1String("renewal") || kind == QLatin1String("mobile_renewal"))
        return winTitle ? milestones : renewals;
    if (kind == QLatin1String("onboarding")) return signups;
    if (kind == QLatin1String("refund") || kind == QLatin1String("missed")) return refunds;
    return other;
}

QString AlertSoundGroup::rawValue() const { return QString::fromLatin1(rowOf(*this).raw); }
QString AlertSoundGroup::title() const { return QString::fromUtf8(rowOf(*this).title); }

// An event's group depends only on its kind and whether it has a win title.
AlertSoundGroup MonkeyEvent::soundGroup() const { return AlertSoundGroup::of(kind, winTitle); }
