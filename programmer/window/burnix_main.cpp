// burnix: the programmer's window. Runs the command line it was started with, then serves the
// window until it is closed (or the program is asked to end), which ends it with exit code 2. A second start hands its
// command line to the window already open and ends with 0, unless the user allowed several windows.
#include <QApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/priority.h"
#include "platform/single_instance.h"
#include "platform/termination_requests.h"
#include "programmer/shell/programmer_settings.h"
#include "programmer/window/main_window.h"

#ifdef BURNIX_SIMULATORS
#include "simulators/sim_port_schemes.h"
#endif

namespace {

// The first window may run in another folder: a file named relative to ours travels as a full path.
std::vector<std::string> ArgumentsToForward(int argc, char* argv[]) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    std::error_code ec;
    const std::filesystem::path path(argument);
    if (!argument.empty() && argument[0] != '-' && argument[0] != '+' && path.is_relative() &&
        std::filesystem::exists(path, ec)) {
      argument = std::filesystem::absolute(path, ec).lexically_normal().string();
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

QStringList ToQt(const std::vector<std::string>& arguments) {
  QStringList list;
  for (const std::string& argument : arguments) list << QString::fromLocal8Bit(argument);
  return list;
}

}  // namespace

int main(int argc, char* argv[]) {
#ifdef BURNIX_SIMULATORS
  RegisterSimulatorPortSchemes();
#endif
  // The system grants what the user may have; JTAG timing on the parallel port wants the most.
  SetProcessPriorityClass(PriorityRealtime);

  ProgrammerSettings settings;
  settings.Read();
  InstanceStart instance;
  if (settings.oneInstance) {
    instance = StartSingleInstance("burnix", ArgumentsToForward(argc, argv));
    switch (instance.role) {
      case InstanceRole::Forwarded: return 0;
      case InstanceRole::TooLong:
        std::fprintf(stderr, "burnix: the command line is longer than %zu bytes and was not handed to the open window\n",
                     kMaxForwardedBytes);
        return 1;
      case InstanceRole::Failed:
        // Without the channel this start still does its job in a window of its own.
        std::fprintf(stderr, "burnix: no single-instance channel (%s)\n", instance.error.c_str());
        break;
      case InstanceRole::First: break;
    }
  }

  ChooseLanguage(true);
  QApplication application(argc, argv);
  // Closing the window decides the exit code, not the last window going away.
  application.setQuitOnLastWindowClosed(false);

  MainWindow window;
  QObject::connect(&window, &MainWindow::Closed, &application, [](int exitCode) { QCoreApplication::exit(exitCode); });

  std::unique_ptr<QSocketNotifier> laterStarts;
  if (instance.server) {
    laterStarts = std::make_unique<QSocketNotifier>(instance.server->Descriptor(), QSocketNotifier::Read);
    QObject::connect(laterStarts.get(), &QSocketNotifier::activated, &window, [&] {
      // A question the line asks runs its own loop; later starts wait their turn meanwhile.
      laterStarts->setEnabled(false);
      instance.server->ServeOne([&](const std::vector<std::string>& arguments) { window.HandleNewInstance(ToQt(arguments)); });
      laterStarts->setEnabled(true);
    });
  }

  // A request to end (logout, kill, Ctrl-C) closes the window the ordinary way: the job is stopped
  // and the settings stored.
  TerminationRequestCatcher endRequests(
      {TerminationRequest::Terminate, TerminationRequest::Interrupt, TerminationRequest::HangUp});
  std::unique_ptr<QSocketNotifier> endRequested;
  if (endRequests.Catching()) {
    endRequested = std::make_unique<QSocketNotifier>(endRequests.WakeDescriptor(), QSocketNotifier::Read);
    QObject::connect(endRequested.get(), &QSocketNotifier::activated, &window, [&] {
      endRequests.ClearWake();
      window.CloseMainWindow(2);
    });
  }

  window.show();
  window.ProcessArguments(application.arguments().mid(1));
  return application.exec();
}
