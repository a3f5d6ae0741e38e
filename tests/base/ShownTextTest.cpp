#include <gtest/gtest.h>

#include "base/ShownText.h"

TEST(ShownText, ALongTextIsCutAndEndsInAnEllipsis) {
    const QString pair = QStringLiteral("\U0001F600");
    struct Case {
        QString text;
        qsizetype limit;
        QString shown;
    } cases[] = {
        {QString(), 4, QString()},
        {QStringLiteral("Acme"), 4, QStringLiteral("Acme")},
        {QStringLiteral("Acme Tools"), 4, QStringLiteral("Acm\u2026")},
        {QStringLiteral("Ac") + pair, 4, QStringLiteral("Ac") + pair}, // four units: whole
        {QStringLiteral("Ac") + pair + QStringLiteral("!"), 4, QStringLiteral("Ac\u2026")}, // never half a pair
        {QStringLiteral("A") + pair + QStringLiteral("!!"), 4, QStringLiteral("A") + pair + QStringLiteral("\u2026")},
    };
    for (const Case& c : cases) EXPECT_EQ(ShownText::cut(c.text, c.limit), c.shown) << c.text.toStdString();

    const QString name(900'000, QLatin1Char('W'));
    EXPECT_EQ(ShownText::cut(name), name.left(ShownText::maxCharacters - 1) + QStringLiteral("\u2026"));
    EXPECT_EQ(ShownText::cut(name.left(ShownText::maxCharacters)), name.left(ShownText::maxCharacters));
}
