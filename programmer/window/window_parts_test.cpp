// The window's parts on their own: the status bar's panes and progress, the file dialogs' filters,
// the tool tips' wrapping.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QToolTip>
#include <memory>

#include "programmer/window/image_file_dialog.h"
#include "programmer/window/qt_test_application.h"
#include "programmer/window/status_bar.h"
#include "programmer/window/tool_tip_text.h"

namespace {

TEST(StatusBarTest, PanesEndAt70And330AndTheProgressBarCoversPaneTwo) {
  StatusBar bar;
  bar.resize(500, 22);
  EXPECT_EQ(bar.PaneRect(0).left(), 0);
  EXPECT_LE(bar.PaneRect(0).right(), 70);
  EXPECT_EQ(bar.PaneRect(1).left(), 70);
  EXPECT_LE(bar.PaneRect(1).right(), 330);
  EXPECT_EQ(bar.PaneRect(2).left(), 330);
  EXPECT_GE(bar.PaneRect(2).right(), 490);

  // Nothing happens without a bar.
  bar.ProgressStep();
  bar.ProgressPosition(5);
  bar.ProgressEnd();
  EXPECT_EQ(bar.Progress(), nullptr);

  // The range takes the low 16 bits of its end.
  bar.ProgressBegin(0x1FFFF);
  ASSERT_NE(bar.Progress(), nullptr);
  EXPECT_EQ(bar.Progress()->maximum(), 0xFFFF);
  EXPECT_TRUE(bar.PaneRect(2).contains(bar.Progress()->geometry()));

  // A second begin replaces the bar: never two.
  bar.ProgressBegin(25);
  EXPECT_EQ(bar.findChildren<QProgressBar*>().size(), 1);
  EXPECT_EQ(bar.Progress()->maximum(), 25);
  bar.ProgressStep();
  bar.ProgressStep();
  EXPECT_EQ(bar.Progress()->value(), 20);
  bar.ProgressStep();  // past the end it starts again
  EXPECT_EQ(bar.Progress()->value(), 0);
  bar.ProgressPosition(12);
  EXPECT_EQ(bar.Progress()->value(), 12);
  bar.ProgressPosition(0x10000);  // a position past a cut range stops at the end
  EXPECT_EQ(bar.Progress()->value(), 25);
  bar.ProgressEnd();
  EXPECT_EQ(bar.Progress(), nullptr);
  EXPECT_TRUE(bar.findChildren<QProgressBar*>().isEmpty());
}

TEST(ImageFileDialogTest, BothDialogsListTheFiveFiltersByTheirTexts) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  for (bool save : {false, true}) {
    std::unique_ptr<QFileDialog> dialog(MakeImageFileDialog(nullptr, save, folder.filePath("fw.txt")));
    auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    QStringList shown;
    for (int i = 0; i < types->count(); ++i) shown << types->itemText(i);
    EXPECT_EQ(shown, (QStringList{"All Known Files (.bin;.dat;.tsk;.txt;.hex;.a43)", "Binary Files (.bin;.dat;.tsk)",
                                  "TI TXT Files (.txt)", "Intel HEX Files (.hex;.a43)", "All Files (*.*)"}));
    EXPECT_EQ(dialog->acceptMode(), save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->fileMode(), save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(dialog->directory().absolutePath(), QDir(folder.path()).absolutePath());
  }
}

TEST(ToolTipTest, LongTipsWrapAt200PixelsAndShortOnesStayWhole) {
  const QFont font = QToolTip::font();
  EXPECT_EQ(WrapToolTip("Programm device memory", font), "Programm device memory");
  const QString text = "The target did not answer in time: check the cable, the supply and the port that Setup names";
  const QString wrapped = WrapToolTip(text, font);
  const QStringList lines = wrapped.split('\n');
  EXPECT_GT(lines.size(), 1);
  for (const QString& line : lines) EXPECT_LE(QFontMetrics(font).horizontalAdvance(line), kToolTipWidth) << line.toStdString();
  EXPECT_EQ(QString(wrapped).replace('\n', ' '), text);
}

}  // namespace
