// The programmer's window on a real Programmer, with the simulated targets inside the process.
#include "programmer/window/main_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "programmer/jobs/job_runner.h"
#include "programmer/shell/scoped_config_home.h"
#include "programmer/window/layout_check.h"
#include "programmer/window/log_list.h"
#include "programmer/window/memory_view.h"
#include "programmer/window/qt_test_application.h"
#include "programmer/window/status_bar.h"

// Readable failures for Qt's strings.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& texts, std::ostream* out) {
  *out << "{" << texts.join(" | ").toStdString() << "}";
}

namespace {

namespace fs = std::filesystem;

const fs::path kScreenshots = fs::path(BURNIX_BIN_DIR) / "screenshots";

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApplication();
    char pattern[] = "/tmp/burnix-window-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    // The simulated device keeps its flash here from one job to the next.
    ::setenv("MSP430_SIM_STATE", (dir_ / "device.txt").c_str(), 1);
    MakeWindow();
  }
  void TearDown() override {
    window_.reset();
    ::unsetenv("MSP430_SIM_STATE");
    fs::remove_all(dir_);
  }

  void MakeWindow() {
    window_ = std::make_unique<MainWindow>();
    window_->AskFormat = [this](ImageFormat preselected) {
      asked_.push_back(preselected);
      return formatAnswer_;
    };
    window_->AskYesNo = [this](QMessageBox::Icon icon, const QString& text) {
      questions_.push_back({icon, text});
      return yes_;
    };
    window_->RunSetup = [](ProgrammerSettings&) { return false; };
    window_->ShowAbout = [] {};
    window_->OnExchangeMessage = [this](uint32_t code, intptr_t argument) {
      if (code == NotifyJobState && argument == kJobEndWaitMs) ++jobEnds_;
      if (onMessage_) onMessage_(code, argument);
    };
    QObject::connect(window_.get(), &MainWindow::Closed, [this](int code) { exitCode_ = code; });
  }

  // The bootstrap-loader adapter on the simulated target inside the process.
  void UseSimulatedLoader() {
    window_->Core().Settings().adapterType = AdapterBsl;
    window_->Core().SetPortOverride("sim:MSP430F149");
    window_->Core().SelectAdapter();
  }

  std::string Write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // Clicks a command and waits until the job it started has ended and the window has updated.
  void RunJob(int command) {
    const int ends = jobEnds_;
    window_->Command(command);
    ASSERT_TRUE(QTest::qWaitFor([&] { return jobEnds_ > ends && !window_->Core().IsJobRunning(); }, 20000));
  }

  QStringList LogTexts() const {
    QStringList texts;
    for (int n = 0; n < window_->Log()->LineCount(); ++n) texts << window_->Log()->Line(n).mid(10);
    return texts;
  }
  QString LastLogText() const { return LogTexts().isEmpty() ? QString() : LogTexts().back(); }

  void SaveScreenshot(const std::string& name) {
    fs::create_directories(kScreenshots);
#if !defined(__SANITIZE_THREAD__)
    // Painting fans out over Qt's own thread pool, which the thread sanitizer cannot see into.
    EXPECT_TRUE(window_->grab().save(QString::fromStdString((kScreenshots / name).string())));
#endif
  }

  struct Question {
    QMessageBox::Icon icon;
    QString text;
  };

  ScopedConfigHome home_;
  fs::path dir_;
  std::unique_ptr<MainWindow> window_;
  std::vector<ImageFormat> asked_;
  ImageFormat formatAnswer_ = ImageFormat::TiTxt;
  std::vector<Question> questions_;
  bool yes_ = false;
  int jobEnds_ = 0;
  std::function<void(uint32_t, intptr_t)> onMessage_;
  std::optional<int> exitCode_;
};

TEST_F(MainWindowTest, OpensWithEveryControlOfItsTemplateLaidOutCleanly) {
  window_->show();
  const struct {
    int id;
    const char* caption;
    const char* tip;
  } buttons[] = {
      {57601, "&Open", "Open from file"},           {57603, "&Save", "Save to file"},
      {1004, "&Auto", "Autoprogramm"},              {1003, "&Erase", "Erase device memory"},
      {1006, "&Blank check", "Verify device memory erasure"},
      {1000, "&Program", "Programm device memory"}, {1002, "&Verify", "Verify device memory"},
      {1001, "&Read", "Read device memory"},        {1005, "&Cancel", "Abort current operation"},
      {1034, "&Setup", "Change settings"},          {1061, "Serializatio&n", "Device serialization"},
  };
  for (const auto& b : buttons) {
    auto* button = window_->findChild<QPushButton*>(QString("id%1").arg(b.id));
    ASSERT_NE(button, nullptr) << b.id;
    EXPECT_EQ(button->text(), b.caption);
    EXPECT_EQ(button->toolTip(), b.tip);
  }
  for (int id : {1024, 1019, 1020, 1023, 1068, 1021, 1022}) {
    EXPECT_NE(window_->findChild<QWidget*>(QString("id%1").arg(id)), nullptr) << id;
  }
  EXPECT_EQ(window_->windowTitle(), "BURNIX - []");
  EXPECT_EQ(window_->Status()->StatusText(), "Ready");
  EXPECT_EQ(window_->Status()->AdapterText(), "RAW(LPT1)");
  EXPECT_EQ(LogTexts(), QStringList{"Ready"});
  EXPECT_EQ(window_->DeviceBox()->count(), 50);
  EXPECT_EQ(window_->DeviceBox()->currentIndex(), 0);
  EXPECT_EQ(window_->View()->RowCount(), 0);

  const QStringList faults = FindLayoutFaults(window_.get());
  EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
  SaveScreenshot("burnix-main-empty.png");
}

}  // namespace
