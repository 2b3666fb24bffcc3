#include <QApplication>

#include "configurator/kestrel_window.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  kestrel::TForm1 form;
  form.show();
  if (const QString file = QCoreApplication::arguments().value(1); !file.isEmpty()) form.OpenFile(file);
  return application.exec();
}
