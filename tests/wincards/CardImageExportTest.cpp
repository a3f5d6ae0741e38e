#include <gtest/gtest.h>

#include <QFileDialog>

#include "wincards/CardImageExport.h"

namespace {

// The panel is Qt's own: a desktop's native one may rely on GLib's loop, which
// the application's main thread does not run, and would never answer.
TEST(CardImageExport, SavePanelIsQtsOwnAndProposesOnePng) {
    QFileDialog* panel = CardImageExport::savePanel(QStringLiteral("Bonk Bell sale.png"));
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(panel->defaultSuffix(), QStringLiteral("png"));
    ASSERT_EQ(panel->selectedFiles().size(), 1);
    EXPECT_TRUE(panel->selectedFiles().first().endsWith(QStringLiteral("/Bonk Bell sale.png")));
    delete panel;
}

} // namespace
