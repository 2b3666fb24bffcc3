#pragma once
// The help window: what every control of the configurator window does, in Russian or English. Shown without
// being modal; its close box only hides it.
#include <QWidget>

class QPlainTextEdit;

namespace kestrel {

class TForm2 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);

  QPlainTextEdit* Memo1;
};

// The help text in the message language.
const char* HelpText();

}  // namespace kestrel
