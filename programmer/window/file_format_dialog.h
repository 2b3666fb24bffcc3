#pragma once
// Asks for the format of an image file when its extension does not settle it. There is no way out but
// OK: Esc and the window's close command leave the question open.
#include <QDialog>

#include "programmer/image/image_files.h"

class QRadioButton;

class FileFormatDialog : public QDialog {
  Q_OBJECT

 public:
  // "Intel HEX" for IntelHex, "TI TXT" for TiTxt, "Binary" for anything else.
  FileFormatDialog(QWidget* parent, ImageFormat preselected);

  // The format the selected radio button names.
  ImageFormat Chosen() const;

  // Cancel is not an answer here.
  void reject() override {}

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QRadioButton* tiTxt_;
  QRadioButton* intelHex_;
  QRadioButton* binary_;
};

// Shows the question modally over parent and answers the chosen format.
ImageFormat AskFileFormat(QWidget* parent, ImageFormat preselected);
