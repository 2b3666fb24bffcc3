#include "programmer/window/file_format_dialog.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include "programmer/window/dialog_units.h"
#include "programmer/window/window_texts.h"

FileFormatDialog::FileFormatDialog(QWidget* parent, ImageFormat preselected)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("id101");
  setWindowTitle(Caption(kFileFormatTemplate, 0));
  setFont(DialogUnits::DialogFont());
  const DialogUnits u(font());
  setFixedSize(u.X(135), u.Y(90));

  MakeControl<QGroupBox>(this, u, 1072, 7, 5, 121, 60)->setTitle(Caption(kFileFormatTemplate, 1072));
  tiTxt_ = MakeControl<QRadioButton>(this, u, 1027, 20, 18, 100, 10);
  intelHex_ = MakeControl<QRadioButton>(this, u, 1028, 20, 32, 100, 10);
  binary_ = MakeControl<QRadioButton>(this, u, 1029, 20, 46, 100, 10);
  tiTxt_->setText(Caption(kFileFormatTemplate, 1027));
  intelHex_->setText(Caption(kFileFormatTemplate, 1028));
  binary_->setText(Caption(kFileFormatTemplate, 1029));
  auto* ok = MakeControl<QPushButton>(this, u, 1, 43, 70, 50, 14);
  ok->setText(Caption(kFileFormatTemplate, 1));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  (preselected == ImageFormat::IntelHex ? intelHex_ : preselected == ImageFormat::TiTxt ? tiTxt_ : binary_)
      ->setChecked(true);
}

ImageFormat FileFormatDialog::Chosen() const {
  if (intelHex_->isChecked()) return ImageFormat::IntelHex;
  if (tiTxt_->isChecked()) return ImageFormat::TiTxt;
  return ImageFormat::Binary;
}

void FileFormatDialog::closeEvent(QCloseEvent* event) { event->ignore(); }

ImageFormat AskFileFormat(QWidget* parent, ImageFormat preselected) {
  FileFormatDialog dialog(parent, preselected);
  dialog.exec();
  return dialog.Chosen();
}
