#pragma once
// The window tests' application object: one per test program, made by whichever test needs it first.
#include <QApplication>
#include <memory>

inline void EnsureQtApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "burnix_window_tests";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> application = std::make_unique<QApplication>(argc, argv);
}
