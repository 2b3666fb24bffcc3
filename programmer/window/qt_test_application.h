#pragma once
// The window tests' one application object, made before the first test and gone before the program's
// static objects (Qt's own among them) are destroyed. Every window test file includes this header; the
// environment is registered once however many do.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

class QtTestApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "burnix_window_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) application_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { application_.reset(); }

 private:
  std::unique_ptr<QApplication> application_;
};

inline ::testing::Environment* const kQtTestApplication =
    ::testing::AddGlobalTestEnvironment(new QtTestApplication);
