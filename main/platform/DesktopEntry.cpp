/*
 * Builds Exec and string values for a desktop entry and edits such a file line by line. parse()
 * checks every line once and keeps them all; value() and setValue() walk them again, tracking
 * whether the current group is "[Desktop Entry]"; toBytes() joins them back. Comments, blank lines
 * and other groups pass through as they were, so a round trip changes only the line setValue()
 * wrote.
 */
#include "platform/DesktopEntry.h"

namespace DesktopEntry {

namespace {

bool isGroupHeader(const QString& line) {
    return line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'));
}

// A line of only whitespace counts as blank, but '#' must be the very first character: an indented
// '#' line is not a comment here.
bool isSkipped(const QString& line) {
    return line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#'));
}

// The key of a "key=value" line (spaces around '=' allowed), or empty.
QString keyOf(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // Both eq == 0 (the line starts with '=') and eq == -1 (no '=') give an empty key, which
    // parse() takes as a line that is not an entry.
    if (eq <= 0) return {};
    return line.left(eq).trimmed();
}

} // namespace

QString quoteExecArgument(const QString& argument) {
    QString out = QStringLiteral("\"");
    for (QChar c : argument) {
        // For example the argument a"b becomes "a\"b", and 50% becomes "50%%".
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%')) out += QLatin1Char('%');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString escapeValue(const QString& value) {
    QString out;
    // Only a space at index 0 becomes "\s"; later spaces stay, so " a b" becomes "\sa b".
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == QLatin1Char('\\')) out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n')) out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t')) out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r')) out += QStringLiteral("\\r");
        else if (c == QLatin1Char(' ') && i == 0) out += QStringLiteral("\\s");
        else out += c;
    }
    return out;
}

QString execValue(const QStringList& arguments) {
    QStringList quoted;
    for (const QString& a : arguments) quoted << quoteExecArgument(a);
    // Quoting comes before escaping, so a backslash added by quoting is doubled again: the
    // argument a\b is "a\\b" after quoting and "a\\\\b" in the file.
    return escapeValue(quoted.join(QLatin1Char(' ')));
}

std::optional<Document> Document::parse(const QByteArray& bytes) {
    Document d;
    QString text = QString::fromUtf8(bytes);
    // Invalid UTF-8 decodes to replacement characters that do not encode back to the same bytes,
    // so the comparison catches it.
    if (text.toUtf8() != bytes) return std::nullopt; // not UTF-8
    d.lines_ = text.split(QLatin1Char('\n'));
    // Splitting text that ends in '\n' leaves one empty last element; dropping it lets toBytes()
    // add exactly one newline back.
    if (!d.lines_.isEmpty() && d.lines_.last().isEmpty()) d.lines_.removeLast();
    bool sawGroup = false;
    for (const QString& line : d.lines_) {
        if (isSkipped(line)) continue;
        if (isGroupHeader(line)) {
            // Only the first group header must be "[Desktop Entry]"; later groups may have any
            // name.
            if (!sawGroup && line != mainGroup) return std::nullopt;
            sawGroup = true;
            continue;
        }
        if (!sawGroup || keyOf(line).isEmpty()) return std::nullopt;
    }
    // Empty text, or text of only comments and blank lines, has no group and is refused.
    if (!sawGroup) return std::nullopt;
    return d;
}

std::optional<QString> Document::value(const QString& key) const {
    bool inMain = false;
    for (const QString& line : lines_) {
        if (isSkipped(line)) continue;
        if (isGroupHeader(line)) {
            inMain = line == mainGroup;
            continue;
        }
        // The first matching key wins; the value is everything after the first '=', trimmed and
        // still escaped.
        if (inMain && keyOf(line) == key) return line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
    }
    return std::nullopt;
}

void Document::setValue(const QString& key, const QString& rawValue) {
    const QString newLine = key + QLatin1Char('=') + rawValue;
    bool inMain = false;
    qsizetype lastInMain = -1;
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        const QString& line = lines_[i];
        if (isGroupHeader(line)) {
            inMain = line == mainGroup;
            // lastInMain follows the header and then each entry line of the group, so a new key
            // lands after the last entry, before trailing comments, blank lines and the next
            // group.
            if (inMain) lastInMain = i;
            continue;
        }
        if (!inMain || isSkipped(line)) continue;
        lastInMain = i;
        if (keyOf(line) == key) {
            lines_[i] = newLine;
            return;
        }
    }
    // lastInMain stays -1 only when no "[Desktop Entry]" header exists, which puts the line first.
    lines_.insert(lastInMain + 1, newLine);
}

QByteArray Document::toBytes() const { return (lines_.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(); }

} // namespace DesktopEntry
