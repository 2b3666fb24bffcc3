#include "programmer/window/image_file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

QStringList ImageFileFilters() {
  // Every filter names its extensions in its text; the patterns follow in a bracket of their own,
  // which HideNameFilterDetails keeps out of sight. Names without a dot are files too.
  return {
      "All Known Files (.bin;.dat;.tsk;.txt;.hex;.a43) (*.bin *.dat *.tsk *.txt *.hex *.a43)",
      "Binary Files (.bin;.dat;.tsk) (*.bin *.dat *.tsk)",
      "TI TXT Files (.txt) (*.txt)",
      "Intel HEX Files (.hex;.a43) (*.hex *.a43)",
      "All Files (*.*) (*)",
  };
}

QFileDialog* MakeImageFileDialog(QWidget* parent, bool save, const QString& current) {
  auto* dialog = new QFileDialog(parent);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setOption(QFileDialog::HideNameFilterDetails);
  dialog->setNameFilters(ImageFileFilters());
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!current.isEmpty()) {
    const QFileInfo file(current);
    dialog->setDirectory(file.absolutePath());
    dialog->selectFile(file.fileName());
  }
  return dialog;
}

QString ChooseImageFile(QWidget* parent, bool save, const QString& current) {
  QFileDialog* dialog = MakeImageFileDialog(parent, save, current);
  QString chosen;
  if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) chosen = dialog->selectedFiles().front();
  delete dialog;
  return chosen;
}
