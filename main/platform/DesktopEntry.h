#pragma once

#include <optional>

#include <QString>
#include <QStringList>

// The few rules of the freedesktop.org Desktop Entry format that the login item
// needs: quoting one Exec argument, escaping a string value, and editing one key
// of the "[Desktop Entry]" group while every other line stays as it was.
namespace DesktopEntry {

inline const QString mainGroup = QStringLiteral("[Desktop Entry]");

// One argument of an Exec value: always double-quoted, with '"', '`', '$' and
// '\' escaped by a backslash and '%' written as "%%" so that no field code is
// seen. Apply escapeValue() to the whole Exec value afterwards.
QString quoteExecArgument(const QString& argument);
// A string value as stored in the file: backslash, newline, tab and carriage
// return escaped, a leading space written as "\s".
QString escapeValue(const QString& value);
// An Exec value whose arguments are taken literally by a launcher.
QString execValue(const QStringList& arguments);

// The lines of an entry, kept as they are so that an edit touches only the key
// it changes. parse() refuses text that is not a desktop entry: no
// "[Desktop Entry]" as the first group, or a line that is neither a comment, a
// group header nor "key=value".
class Document {
public:
    static std::optional<Document> parse(const QByteArray& bytes);

    // The raw (still escaped) value of `key` in "[Desktop Entry]".
    std::optional<QString> value(const QString& key) const;
    // Replaces the key's line, or adds it at the end of "[Desktop Entry]".
    void setValue(const QString& key, const QString& rawValue);
    QByteArray toBytes() const;

private:
    QStringList lines_;
};

} // namespace DesktopEntry
