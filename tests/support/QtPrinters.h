/*
 * Quotes a QString in messages, so an empty one shows as "".
 */
#pragma once

// Lets GoogleTest print Qt texts in failure messages.
#include <optional>
#include <ostream>

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

inline std::ostream& operator<<(std::ostream& os, const QString& s) { return os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QString& s, std::ostream* os) { *os << s; }
inline void PrintTo(const QPoint& p, std::ostream* os) { *os << '(' << p.x() << ", " << p.y() << ')'; }
// QRect(10, 20, 30, 40) prints as 30x40 at (10, 20).
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << r.width() << 'x' << r.height() << " at (" << r.x() << ", " << r.y() << ')';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']';
}
