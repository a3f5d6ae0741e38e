#include <gtest/gtest.h>

#include "base/Decimal.h"
#include "base/JsonText.h"
#include "support/QtPrinters.h"

using json = nlohmann::json;

namespace {

// `depth` arrays, or objects under the key "a", one inside the other.
std::string nested(int depth, bool objects = false) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
    text += "1";
    for (int i = 0; i < depth; ++i) text += objects ? "}" : "]";
    return text;
}

} // namespace

TEST(JsonText, ReadsWhatTheLibraryReadsWithinTheBound) {
    const std::string texts[] = {
        R"({"kind":"sale","amount":9.99,"n":-3,"u":18446744073709551615,"ok":true,"none":null,"list":[1,"a",{}]})",
        R"("just text")",
        R"({"a":1,"a":2})", // the last of repeated keys wins, as in the library
        " [ ] ",
        nested(JsonText::kMaxDepth),
        nested(JsonText::kMaxDepth, true),
    };
    for (const auto& text : texts) {
        QString error;
        const auto got = JsonText::parse(text, &error);
        ASSERT_TRUE(got) << text.substr(0, 80) << ": " << error.toStdString();
        EXPECT_EQ(*got, json::parse(text)) << text.substr(0, 80);
    }
}

TEST(JsonText, RefusesTextThatIsNotOneValueOrNestsTooDeep) {
    struct Case {
        std::string text;
        const char* reason; // the start of the reason
    } cases[] = {
        {nested(JsonText::kMaxDepth + 1), "nested deeper than 256 levels"},
        {nested(JsonText::kMaxDepth + 1, true), "nested deeper than 256 levels"},
        {nested(7000, true), "nested deeper than 256 levels"},
        {std::string(100000, '['), "nested deeper than 256 levels"},
        {"", "parse error at line 1, column 1"},
        {"{\"a\":", "parse error"},
        {"{} {}", "parse error"},
        {"{'a':1}", "parse error"},
        {"[1,]", "parse error"},
        // The reason quotes the token read last, here a megabyte of it: only its start.
        {"{\"a\":\"" + std::string(1 << 20, 'x'), "parse error"},
        {"[" + std::string(1 << 20, '1') + "]", "number overflow parsing '111"},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(JsonText::parse(c.text, &error)) << c.text.substr(0, 40);
        EXPECT_TRUE(error.startsWith(QString::fromLatin1(c.reason))) << error.left(300).toStdString();
        EXPECT_LE(error.size(), 200) << error.left(300).toStdString();
    }
}

// Every scalar, array and object counts as one value (a member's name goes
// with its value); past the bound the reading stops and says so.
TEST(JsonText, ReadsNoMoreValuesThanItIsGiven) {
    const struct {
        std::string text;
        std::size_t maxValues;
        bool taken;
    } cases[] = {
        {"[1,\"a\",null]", 4, true},  {"[1,\"a\",null]", 3, false}, {R"({"a":{},"b":[true]})", 4, true},
        {R"({"a":{},"b":[true]})", 3, false}, {"7", 1, true},          {"7", 0, false},
        {"[[],[],[]]", 4, true},               {"[[],[],[]]", 3, false},
    };
    for (const auto& c : cases) {
        bool tooMany = !c.taken;
        QString error;
        const auto got = JsonText::parse(c.text, c.maxValues, &tooMany, &error);
        EXPECT_EQ(got.has_value(), c.taken) << c.text.substr(0, 40) << " within " << c.maxValues;
        EXPECT_EQ(tooMany, !c.taken) << c.text.substr(0, 40) << " within " << c.maxValues;
        if (got) {
            EXPECT_EQ(*got, json::parse(c.text));
        }
    }
    // Text that is not JSON is not too many values.
    bool tooMany = true;
    EXPECT_FALSE(JsonText::parse(std::string("[1,2"), 10, &tooMany));
    EXPECT_FALSE(tooMany);
}

// Text that begins a value and stops before its end, as a transfer cut short
// leaves it, is told from whole values and from text that is not JSON.
TEST(JsonText, TellsAValueThatStopsBeforeItsEnd) {
    const struct {
        std::string text;
        bool endsEarly;
    } cases[] = {
        {"{\"a\":", true},     {"{\"a\":\"xy", true}, {"  [1,2", true}, {"{\"a\":tr", true},
        {std::string(100000, '['), true}, {nested(7000), false}, {"{}", false}, {"{}x", false}, {"{\"a\":1]", false},
        {"<html>", false},          {"", false},         {"   ", false},   {"12", false},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonText::endsEarly(c.text), c.endsEarly) << c.text.substr(0, 40);
}

TEST(JsonText, WritesCompactlyAtAnyDepthItAccepts) {
    const std::string deepest = nested(JsonText::kMaxDepth, true);
    const auto value = JsonText::parse(deepest);
    ASSERT_TRUE(value);
    EXPECT_EQ(JsonText::write(*value), deepest) << "no indentation to multiply with the depth";
    EXPECT_EQ(JsonText::write(json::parse(R"({ "b" : [1, 2.5, "x\n\"y"], "a" : null })")),
              R"({"a":null,"b":[1,2.5,"x\n\"y"]})");
    json tooDeep = 1;
    for (int i = 0; i <= JsonText::kMaxDepth; ++i) tooDeep = json::array({std::move(tooDeep)});
    EXPECT_THROW(JsonText::write(tooDeep), std::length_error);
}

// A number's digits survive a write and an exact read, also where no double
// holds them; a double that does hold them stays a plain number.
TEST(JsonText, ExactNumbersKeepEveryDigit) {
    struct Case {
        const char* text;
        bool exactCarrier;
    } cases[] = {
        {"8.3333333333333333333333333333333333333", true},
        {"90071992547409.93", true},
        {"0.30000000000000004", false},
        {"0.1", false},
        {"-19.99", false},
        {"1e-7", false},
        {"123456789012345678901234567890", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string doc = std::string("{\"amount\":") + c.text + "}";
        const auto exact = JsonText::parse(doc, nullptr, JsonText::Numbers::exact);
        ASSERT_TRUE(exact);
        const json& amount = exact->at("amount");
        EXPECT_EQ(JsonText::exactNumberText(amount).has_value(), c.exactCarrier);
        EXPECT_EQ(Decimal::fromJSON(amount), Decimal::parse(std::string_view(c.text)));
        const auto again = JsonText::parse(JsonText::write(*exact), nullptr, JsonText::Numbers::exact);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *exact);
        EXPECT_FALSE(JsonText::exactNumberText(JsonText::parse(doc)->at("amount"))) << "plain reads keep doubles";
    }
}
