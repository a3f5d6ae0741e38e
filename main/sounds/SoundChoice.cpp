/*
 * Maps each SoundChoice value to its stored raw name, menu title and optional recording through
 * one table. The table's row order is the order that allCases and the menus use. Every lookup is a
 * linear scan of that table.
 */
#include "sounds/SoundChoice.h"

namespace {

struct Row {
    SoundChoice::Value value;
    const char* raw;
    const char* title;
    const char* recording; // nullptr: not a recording
};

// In the order the menus list them.
constexpr Row kRows[] = {
    {SoundChoice::slap, "slap", "Slap", nullptr},
    {SoundChoice::chaChing, "chaChing", "Cha-ching", "B2-register-ka-ching-cc0"},
    {SoundChoice::register_, "register", "Register", "B1-vintage-register-cc0"},
    {SoundChoice::pop, "pop", "Pop", nullptr},
    {SoundChoice::whompWhomp, "whompWhomp", "Whomp whomp", nullptr},
    {SoundChoice::coinDrop, "coinDrop", "Coin drop", "coin-drop-cc0"},
    {SoundChoice::coins, "coins", "Handful of coins", "coins-cc0"},
    {SoundChoice::slotPayout, "slotPayout", "Slot machine payout", "slot-payout-cc0"},
    {SoundChoice::retroCoin, "retroCoin", "Retro game coin", "retro-coin-cc0"},
    {SoundChoice::levelUp, "levelUp", "Level up", "level-up-cc0"},
    {SoundChoice::saleChime, "saleChime", "Sale chime", "sale-chime-cc0"},
    {SoundChoice::receiptPrinter, "receiptPrinter", "Receipt printer", "receipt-printer-cc0"},
    {SoundChoice::off, "off", "Off", nullptr},
};

const Row& rowOf(SoundChoice c) {
    for (const Row& r : kRows)
        if (r.value == c) return r;
    // A value with no row falls back to the first row, slap, rather than failing.
    return kRows[0];
}

} // namespace

const QList<SoundChoice>& SoundChoice::allCases() {
    // Built once from the table on the first call; later calls return the same list.
    static const QList<SoundChoice> all = [] {
        QList<SoundChoice> out;
        for (const Row& r : kRows) out.append(r.value);
        return out;
    }();
    return all;
}

std::optional<SoundChoice> SoundChoice::fromRaw(const QString& raw) {
    // The match is exact and case-sensitive, so "Slap" or " slap" yields none.
    for (const Row& r : kRows)
        if (raw == QLatin1String(r.raw)) return SoundChoice(r.value);
    return std::nullopt;
}

QString SoundChoice::rawValue() const { return QString::fromLatin1(rowOf(*this).raw); }
// Titles are read as UTF-8, while raw values and recording names are read as Latin-1.
QString SoundChoice::title() const { return QString::fromUtf8(rowOf(*this).title); }

std::optional<QString> SoundChoice::recording() const {
    const char* name = rowOf(*this).recording;
    if (!name) return std::nullopt;
    return QString::fromLatin1(name);
}
