#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QChar>
#include <QColor>

// One colour of the pixel art: red, green and blue bytes.
struct Rgb {
    quint8 r = 0;
    quint8 g = 0;
    quint8 b = 0;

    QColor color() const { return QColor(r, g, b); }
    QRgb argb() const { return qRgb(r, g, b); }
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A letter-to-colour table. Keeps the order in which the letters were declared.
class ColorTable {
public:
    using Entry = std::pair<QChar, Rgb>;

    ColorTable(std::initializer_list<Entry> entries) : entries_(entries) {}

    std::optional<Rgb> find(QChar letter) const {
        for (const auto& [l, c] : entries_)
            if (l == letter) return c;
        return std::nullopt;
    }
    bool contains(QChar letter) const { return find(letter).has_value(); }
    const std::vector<Entry>& entries() const { return entries_; }
    int size() const { return int(entries_.size()); }

private:
    std::vector<Entry> entries_;
};

// The monkey's palette: fur, skin, eyes, vine and gold.
namespace Palette {
// Built once on first use; never changes.
const ColorTable& colors();
} // namespace Palette
