#include <QApplication>

#include "configurator/kestrel_window.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  kestrel::TForm1 form;
  form.show();
  return application.exec();
}
