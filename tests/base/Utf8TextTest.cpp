#include <gtest/gtest.h>

#include "base/Utf8Text.h"

namespace {

struct Case {
    const char* name;
    QByteArray bytes;
    std::optional<QString> expected;
};

TEST(Utf8Text, StrictRefusesEveryByteSequenceThatIsNotUtf8) {
    const Case cases[] = {
        {"empty", QByteArray(), QString()},
        {"ascii", QByteArray("-----BEGIN PRIVATE KEY-----\n"), QStringLiteral("-----BEGIN PRIVATE KEY-----\n")},
        {"two to four bytes", QByteArray("Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x92"),
         QString::fromUtf8("Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x92")},
        {"a mark is kept", QByteArray("\xef\xbb\xbfx"), QString::fromUtf8("\xef\xbb\xbfx")},
        {"latin-1", QByteArray("Caf\xe9"), std::nullopt},
        {"cut at the end", QByteArray("ok \xe2\x82"), std::nullopt},
        {"overlong slash", QByteArray("\xc0\xaf"), std::nullopt},
        {"surrogate", QByteArray("\xed\xa0\x80"), std::nullopt},
        {"beyond U+10FFFF", QByteArray("\xf4\x90\x80\x80"), std::nullopt},
        {"lone continuation", QByteArray("a\x80z"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8Text::strict(c.bytes), c.expected);
    }
}

} // namespace
