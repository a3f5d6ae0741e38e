/*
 * Exercises MainMenu: both action lists in order with their shortcuts, the two callbacks, and,
 * once installed on a window, edit commands acting on the focused field and Close Window hiding
 * it.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "app/MainMenu.h"
#include "support/TestSupport.h"

namespace {

// Renders each action as its text and portable shortcut, or an em dash for a separator, so a whole
// menu compares as one list.
QStringList describe(const QList<QAction*>& actions) {
    QStringList out;
    for (const QAction* a : actions)
        out << (a->isSeparator() ? QStringLiteral("—")
                                 : a->text() + QLatin1Char(' ') + a->shortcut().toString(QKeySequence::PortableText));
    return out;
}

TEST(MainMenu, CommandsCarryTheirShortcuts) {
    int settings = 0, revenue = 0;
    MainMenu menu([&] { ++settings; }, [&] { ++revenue; });
    EXPECT_EQ(describe(menu.applicationActions()),
              (QStringList{"Connect Sales… Ctrl+,", "Revenue… Ctrl+R", "—", "Close Window Ctrl+W",
                           "Quit Bonk Bell Ctrl+Q"}));
    EXPECT_EQ(describe(menu.editActions()), (QStringList{"Undo Ctrl+Z", "Redo Ctrl+Shift+Z", "—", "Cut Ctrl+X",
                                                         "Copy Ctrl+C", "Paste Ctrl+V", "Select All Ctrl+A"}));
    menu.applicationActions()[0]->trigger();
    menu.applicationActions()[1]->trigger();
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(revenue, 1);
}

TEST(MainMenu, EditCommandsActOnTheFocusedFieldAndCloseClosesTheWindow) {
    // Null callbacks are enough here because this test never triggers the two commands that would
    // call them.
    MainMenu menu(nullptr, nullptr);
    QWidget window;
    auto* field = new QLineEdit(QStringLiteral("banana"), &window);
    (new QVBoxLayout(&window))->addWidget(field);
    menu.install(&window);
    window.show();
    window.activateWindow();
    field->setFocus();
    // Edit commands act on whichever widget has focus, so the field must hold focus before any of
    // them is triggered.
    ASSERT_TRUE(testing_support::spinUntil([&] { return QApplication::focusWidget() == field; }));
    // Ten is the five application entries plus the seven edit entries, less their two separators.
    EXPECT_EQ(window.actions().size(), 10) << "every command but the separators";

    // Indices count the separators too, matching the edit list checked in the test above.
    menu.editActions()[6]->trigger(); // Select All
    EXPECT_EQ(field->selectedText(), QStringLiteral("banana"));
    menu.editActions()[3]->trigger(); // Cut
    EXPECT_EQ(field->text(), QString());
    menu.editActions()[0]->trigger(); // Undo
    EXPECT_EQ(field->text(), QStringLiteral("banana"));

    menu.applicationActions()[3]->trigger(); // Close Window
    EXPECT_FALSE(window.isVisible());
}

} // namespace
