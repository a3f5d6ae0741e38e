// Businesses added, renamed, given a logo and removed in the Settings
// window's business section reach the money card's and the Revenue window's
// business pickers at once, over the one directory they share.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include "moneycard/MoneyCardFixture.h"
#include "moneycard/MoneyCardView.h"
#include "revenuewindow/RevenueFeed.h"
#include "revenuewindow/RevenueView.h"
#include "settingswindow/LogoChooser.h"
#include "settingswindow/BusinessSettingsSection.h"
#include "support/TestSupport.h"

using testing_support::spinUntil;
using testing_support::TempDefaults;
using testing_support::TempDir;

namespace {

QStringList items(const QComboBox* picker) {
    QStringList out;
    for (int i = 0; i < picker->count(); ++i) out << picker->itemText(i);
    return out;
}

} // namespace

TEST(BusinessPickers, FollowEveryBusinessChangeMadeInTheSettingsWindow) {
    moneycard_test::MoneyCardFixture fixture;
    BusinessDirectory& directory = *fixture.directory;
    MoneyCardView card(*fixture.model, [](const Decimal& d, const QString& c) { return c + QLatin1Char(' ') + d.toString(); },
                       [] {});
    TempDefaults defaults;
    StoreRevenueFeed feed(fixture.store);
    RevenueView::Options options;
    options.defaults = &defaults.get();
    options.clock = &fixture.clock;
    RevenueView revenue(feed, directory, std::move(options));
    BusinessSettingsSection section(directory);
    section.resize(520, 900);
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));

    const auto pickersShow = [&](const QStringList& names) {
        return spinUntil([&] {
            const QStringList money = card.face().header.title ? QStringList() : card.face().header.choices;
            return money == names && items(revenue.businessPicker()) == names;
        });
    };
    const auto add = [&](const QString& name) {
        section.newNameField()->setText(name);
        QTest::keyClick(section.newNameField(), Qt::Key_Return);
    };

    add(QStringLiteral("Alpha"));
    add(QStringLiteral("Beta"));
    ASSERT_TRUE(pickersShow({"All businesses", "Alpha", "Beta"}));
    EXPECT_EQ(directory.selectedBusinessID(), directory.businesses().last().id);
    EXPECT_EQ(revenue.businessPicker()->currentText(), QStringLiteral("Beta"));

    // Renamed in the editor.
    ASSERT_TRUE(spinUntil([&] { return section.editor() != nullptr; }));
    BusinessProfileEditor* editor = section.editor();
    editor->nameField()->setText(QStringLiteral("Beta Studio"));
    QTest::mouseClick(editor->saveNameButton(), Qt::LeftButton);
    ASSERT_TRUE(pickersShow({"All businesses", "Alpha", "Beta Studio"}));

    // Given a logo through the chooser: the brand every shared card of the business carries.
    TempDir files;
    QImage image(QSize(320, 320), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x30, 0xa0, 0x50));
    ASSERT_TRUE(image.save(files.file(QStringLiteral("logo.png")), "PNG"));
    ASSERT_TRUE(settingswindow_test::chooseLogoFile(editor->brandBlock(), files.path(), QStringLiteral("logo.png")));
    const QUuid beta = editor->businessID();
    ASSERT_TRUE(spinUntil([&] { return directory.logoImage(beta).has_value(); }));
    ASSERT_TRUE(directory.brand(beta) && directory.brand(beta)->logo);
    EXPECT_EQ(directory.brand(beta)->name, QStringLiteral("Beta Studio"));
    ASSERT_TRUE(pickersShow({"All businesses", "Alpha", "Beta Studio"}));
    EXPECT_EQ(revenue.businessPicker()->currentText(), QStringLiteral("Beta Studio"));

    // Removed in the editor: both pickers lose it and show All businesses.
    QTest::mouseClick(editor->removeButton(), Qt::LeftButton);
    QMessageBox* box = editor->removalDialog();
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("Remove business")) b->click();
    // One business left: the money card shows its name as a title instead of a picker.
    ASSERT_TRUE(spinUntil([&] {
        return card.face().header.title.has_value() &&
               items(revenue.businessPicker()) == QStringList({"All businesses", "Alpha"});
    }));
    EXPECT_EQ(revenue.businessPicker()->currentText(), QStringLiteral("All businesses"));
}
