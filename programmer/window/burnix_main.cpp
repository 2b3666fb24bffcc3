// burnix: the programmer's window. Runs the command line it was started with, then serves the
// window until it is closed, which ends the program with exit code 2.
#include <QApplication>
#include <QStringList>

#include "platform/priority.h"
#include "programmer/window/main_window.h"

#ifdef BURNIX_SIMULATORS
#include "simulators/sim_port_schemes.h"
#endif

int main(int argc, char* argv[]) {
#ifdef BURNIX_SIMULATORS
  RegisterSimulatorPortSchemes();
#endif
  // The system grants what the user may have; JTAG timing on the parallel port wants the most.
  SetProcessPriorityClass(PriorityRealtime);
  QApplication application(argc, argv);
  // Closing the window decides the exit code, not the last window going away.
  application.setQuitOnLastWindowClosed(false);

  // Before the window exists: the single-instance check and the language of the texts.

  MainWindow window;
  QObject::connect(&window, &MainWindow::Closed, &application, [](int exitCode) { QCoreApplication::exit(exitCode); });
  window.show();
  window.ProcessArguments(application.arguments().mid(1));
  return application.exec();
}
