#include "programmer/window/image_file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

#include "programmer/strings/text_ids.h"
#include "programmer/window/window_texts.h"

QStringList ImageFileFilters() {
  // Every filter names its extensions in its text; the patterns follow in a bracket of their own,
  // which HideNameFilterDetails keeps out of sight. Names without a dot are files too.
  QStringList filters;
  for (int id : {TextImageFilterAllKnown, TextImageFilterBinary, TextImageFilterTiTxt, TextImageFilterIntelHex,
                 TextImageFilterAllFiles}) {
    filters << WindowText(id);
  }
  return filters;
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
