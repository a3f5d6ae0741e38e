#pragma once

#include <functional>
#include <optional>

#include <QRect>
#include <QStringList>

#include "wincards/CardSharePicker.h"

namespace testing_support {

// A share picker that records what it was offered; the test answers for the
// user through `chosen`.
class FakeSharePicker : public CardSharePicker {
public:
    void present(const QRect& a, const QList<CardShareService>& s,
                 std::function<void(std::optional<int>)> c) override {
        anchor = a;
        titles.clear();
        for (const auto& service : s) titles << service.title;
        chosen = std::move(c);
    }
    void close() override { closed = true; }

    QRect anchor;
    QStringList titles;
    std::function<void(std::optional<int>)> chosen;
    bool closed = false;
};

} // namespace testing_support
