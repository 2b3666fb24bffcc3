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
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "programmer/jobs/job_runner.h"
#include "programmer/shell/scoped_config_home.h"
#include "programmer/window/layout_check.h"
#include "programmer/window/log_list.h"
#include "programmer/window/memory_view.h"
#include "programmer/window/qt_test_application.h"
#include "programmer/window/status_bar.h"

// Readable failures for Qt's strings.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

namespace fs = std::filesystem;

const fs::path kScreenshots = fs::path(BURNIX_BIN_DIR) / "screenshots";

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
    window_->UpdateControls(0);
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

  // Starts a program job and runs action from the window's loop once the job reports progress:
  // the worker is then inside the program step, sending report after report.
  void WhileProgramming(std::function<void()> action) {
    auto queued = std::make_shared<bool>(false);
    onMessage_ = [this, action, queued](uint32_t code, intptr_t) {
      if (code != NotifyProgressPos || *queued) return;
      *queued = true;
      QMetaObject::invokeMethod(window_.get(), action, Qt::QueuedConnection);
    };
    window_->Command(CmdProgram);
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

std::string TiTxt(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::string text;
  char line[16];
  std::snprintf(line, sizeof line, "@%04X\r\n", address);
  text += line;
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(line, sizeof line, i % 16 == 15 || i + 1 == bytes.size() ? "%02X\r\n" : "%02X ", bytes[i]);
    text += line;
  }
  return text + "q\r\n";
}

std::string SampleFirmware() {
  std::ifstream in(std::string(BURNIX_SOURCE_DIR) + "/testdata/tracker.t43", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Pixels of exactly this colour in a picture of the widget.
int CountPixels(QWidget* widget, const QColor& colour) {
  const QImage picture = widget->grab().toImage();
  int count = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) count += picture.pixelColor(x, y).rgb() == colour.rgb();
  }
  return count;
}

// How many bytes of the view are drawn in the colour.
int CountBytes(const MemoryView* view, const QColor& colour) {
  int count = 0;
  for (int row = 0; row < view->RowCount(); ++row) {
    for (const QColor& c : view->Row(row).colours) count += c == colour;
  }
  return count;
}

const QColor kVerified(0, 128, 0);
const QColor kMismatch(240, 0, 0);
const QColor kLoaded(0, 0, 128);
const QColor kAbsent(128, 128, 128);

// The whole Auto job from the button: erase, blank check, program, verify on the simulated loader.
TEST_F(MainWindowTest, AutoButtonProgramsAndVerifiesTheSampleFirmware) {
  UseSimulatedLoader();
  const std::string firmware = Write("tracker.t43", SampleFirmware());
  formatAnswer_ = ImageFormat::TiTxt;
  window_->ChooseOpenFile = [&] { return QString::fromStdString(firmware); };
  window_->Button(CmdOpen)->click();
  ASSERT_TRUE(QRegularExpression("^Load \\d+ bytes$").match(LastLogText()).hasMatch()) << LastLogText().toStdString();
  EXPECT_EQ(window_->windowTitle(), "BURNIX - [tracker.t43]");
  window_->show();
  const int ends = jobEnds_;
  window_->Button(CmdAuto)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobEnds_ > ends && !window_->Core().IsJobRunning(); }, 20000));

  const QStringList log = LogTexts();
  EXPECT_EQ(log.back(), "Verifying device memory programming..OK") << log.join(" | ").toStdString();
  EXPECT_TRUE(log.contains("Erasing flash memory..OK"));
  EXPECT_TRUE(log.contains("Programming the device memory..OK"));
  EXPECT_EQ(window_->Status()->StatusText(), "OK");
  EXPECT_FALSE(window_->Status()->ErrorMark());
  EXPECT_EQ(window_->Status()->Progress(), nullptr);
  // The box shows the device the job identified.
  EXPECT_EQ(window_->DeviceBox()->currentText(), window_->Core().Runner().device.name);
  EXPECT_GT(window_->DeviceBox()->currentIndex(), 0);
  EXPECT_FALSE(window_->DeviceText()->text().isEmpty());
  // Every loaded byte is verified; the gaps between the runs stay grey.
  const MemoryImage& image = window_->Core().Image();
  int loaded = 0;
  for (uint32_t a = image.LowAddress(); a <= image.HighAddress(); ++a) loaded += !(image.GetCell(a) & CellEmpty);
  EXPECT_GT(loaded, 700);
  EXPECT_EQ(CountBytes(window_->View(), kVerified), loaded);
  EXPECT_EQ(CountBytes(window_->View(), kLoaded), 0);
  EXPECT_EQ(CountBytes(window_->View(), kMismatch), 0);
  EXPECT_GT(CountPixels(window_->View(), kVerified), 0);
  EXPECT_TRUE(window_->Button(CmdAuto)->isEnabled());
  EXPECT_FALSE(window_->Button(CmdCancel)->isEnabled());
  SaveScreenshot("burnix-main-verified.png");
}

// Program, Verify, Save and Auto need data; the job commands and Setup need no job; Cancel needs one.
TEST_F(MainWindowTest, CommandsFollowTheJobAndTheImage) {
  UseSimulatedLoader();
  struct State {
    std::map<int, bool> enabled;
  };
  auto states = [&] {
    std::map<int, bool> enabled;
    for (int id : {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1034, 1061, 57601, 57603}) {
      const bool button = window_->Button(id)->isEnabled();
      const bool item = window_->Action(id)->isEnabled();
      EXPECT_EQ(button, item) << id;
      enabled[id] = button;
    }
    for (int id : {1007, 1008, 1009, 1010, 1011, 1012, 1084, 1085, 1086}) enabled[id] = window_->Action(id)->isEnabled();
    return enabled;
  };
  const std::map<int, bool> idleEmpty = {
      {1000, false}, {1001, true},  {1002, false}, {1003, true}, {1004, false}, {1005, false},
      {1006, true},  {1034, true},  {1061, true},  {57601, true}, {57603, false}, {1007, true},
      {1008, true},  {1009, true},  {1010, true},  {1011, true}, {1012, false}, {1084, false},
      {1085, true},  {1086, true},
  };
  EXPECT_EQ(states(), idleEmpty);

  const std::string two = Write("two.txt", TiTxt(0xF000, {0x12, 0x34}));
  ASSERT_TRUE(window_->Core().LoadImageFile(two));
  std::map<int, bool> expected = idleEmpty;
  for (int id : {1000, 1002, 1004, 57603}) expected[id] = true;
  expected[1084] = true;  // the file exists
  EXPECT_EQ(states(), expected);

  // One byte: the lowest and the highest address are equal, which counts as empty.
  window_->Core().Image().Clear();
  window_->Core().Image().SetByte(0xF000, 0x12);
  window_->UpdateControls(0);
  for (int id : {1000, 1002, 1004, 57603}) expected[id] = false;
  EXPECT_EQ(states(), expected);

  // While the job runs: only Cancel of the job commands, and the commands that are always there.
  std::optional<std::map<int, bool>> running;
  onMessage_ = [&](uint32_t code, intptr_t) {
    if (code == NotifyLogAppend && !running) running = states();
  };
  RunJob(CmdErase);
  onMessage_ = nullptr;
  ASSERT_TRUE(running);
  const std::map<int, bool> busy = {
      {1000, false}, {1001, false}, {1002, false}, {1003, false}, {1004, false}, {1005, true},
      {1006, false}, {1034, false}, {1061, false}, {57601, false}, {57603, false}, {1007, false},
      {1008, true},  {1009, true},  {1010, true},  {1011, true},  {1012, false}, {1084, true},
      {1085, true},  {1086, true},
  };
  EXPECT_EQ(*running, busy);
  EXPECT_EQ(states(), expected);

  // Secure is for the parallel-port and FET adapters only.
  window_->Core().Settings().adapterType = AdapterRaw;
  window_->Core().SelectAdapter();
  window_->UpdateControls(0);
  EXPECT_TRUE(window_->Action(CmdSecure)->isEnabled());

  // A failed load empties the path: the title names nothing and Reload goes grey.
  fs::remove(two);
  window_->Command(CmdReloadFile);
  EXPECT_EQ(LastLogText(), "Load failed. Can't open");
  EXPECT_EQ(window_->windowTitle(), "BURNIX - []");
  EXPECT_FALSE(window_->Action(CmdReloadFile)->isEnabled());
}

// Esc cancels a running job, and does nothing at all without one.
TEST_F(MainWindowTest, EscapeCancelsAJobAndNothingElse) {
  UseSimulatedLoader();
  window_->show();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  const QStringList before = LogTexts();
  QTest::keyClick(window_.get(), Qt::Key_Escape);
  EXPECT_EQ(LogTexts(), before);
  EXPECT_EQ(window_->Status()->StatusText(), "Ready");
  EXPECT_TRUE(window_->isVisible());

  std::vector<uint8_t> bytes(0x4000, 0x5A);
  ASSERT_TRUE(window_->Core().LoadImageFile(Write("big.txt", TiTxt(0x4000, bytes))));
  const int ends = jobEnds_;
  WhileProgramming([&] { QTest::keyClick(window_.get(), Qt::Key_Escape); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobEnds_ > ends && !window_->Core().IsJobRunning(); }, 10000));
  const QStringList log = LogTexts();
  EXPECT_TRUE(log.contains("Break operation..")) << log.join(" | ").toStdString();
  EXPECT_FALSE(log.contains("Programming the device memory..OK")) << log.join(" | ").toStdString();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->Button(CmdCancel)->isEnabled());
  EXPECT_TRUE(window_->Button(CmdProgram)->isEnabled());
}

// The worker waits in its synchronous reports for the window; the window waits for the worker when
// a job is cancelled or a file arrives during a job. Neither wait may hang on the other.
TEST_F(MainWindowTest, ReportsOfAJobNeverDeadlockAgainstTheWindowWaitingForIt) {
  UseSimulatedLoader();
  std::vector<uint8_t> bytes(0x4000, 0xA5);
  const std::string big = Write("big.txt", TiTxt(0x4000, bytes));
  const std::string small = Write("small.txt", TiTxt(0x1000, {1, 2, 3, 4}));
  struct Case {
    const char* what;
    bool cancelFirst;
  } cases[] = {{"a file arrives", false}, {"cancel, then a file arrives", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(window_->Core().LoadImageFile(big));
    const int breaks = static_cast<int>(LogTexts().count("Break operation.."));
    bool done = false;
    WhileProgramming([&] {
      // The worker blocks in its next report, which this thread handles only while it waits.
      const auto start = std::chrono::steady_clock::now();
      if (c.cancelFirst) window_->Command(CmdCancel);
      EXPECT_TRUE(window_->Core().LoadImageFile(small));
      EXPECT_FALSE(window_->Core().Runner().HasWorker());
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
      done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_EQ(LogTexts().count("Break operation.."), breaks + 1);
    EXPECT_FALSE(LogTexts().contains("Programming the device memory..OK"));
    EXPECT_EQ(window_->Core().Image().LowAddress(), 0x1000u);
    onMessage_ = nullptr;
    // The job's end still reaches the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->Button(CmdProgram)->isEnabled(); }, 5000));
  }
}

TEST_F(MainWindowTest, MemoryViewRowsComeStraightFromTheImage) {
  EXPECT_EQ(window_->View()->RowCount(), 0);

  std::vector<uint8_t> page(0x1000);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i);
  page[0x10] = 0x0A;
  page[0x11] = 0x41;
  ASSERT_TRUE(window_->Core().LoadImageFile(Write("page.txt", TiTxt(0xF000, page))));
  const MemoryView* view = window_->View();
  EXPECT_EQ(view->RowCount(), 256);
  EXPECT_EQ(view->FirstRowAddress(), 0xF000u);
  MemoryRow row = view->Row(1);
  EXPECT_EQ(row.address, "F010  ");
  EXPECT_EQ(row.bytes[0], "0A ");
  EXPECT_EQ(row.bytes[1], "41 ");
  EXPECT_EQ(row.text.left(3), " .A");
  EXPECT_EQ(row.colours[0], kLoaded);
  EXPECT_EQ(view->Row(255).address, "FFF0  ");
  EXPECT_EQ(view->Row(255).bytes[15], "FF ");

  // An odd start: rows follow the first address, not the 16-byte grid. Beyond the image's end a
  // row shows absent bytes.
  ASSERT_TRUE(window_->Core().LoadImageFile(Write("odd.txt", TiTxt(0x1101, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}))));
  EXPECT_EQ(view->RowCount(), 2);
  EXPECT_EQ(view->Row(0).address, "1101  ");
  EXPECT_EQ(view->Row(1).address, "1111  ");
  EXPECT_EQ(view->Row(1).colours[0], kLoaded);
  EXPECT_EQ(view->Row(1).colours[1], kAbsent);

  // Above 64 KB the address takes a fifth digit.
  ASSERT_TRUE(window_->Core().LoadImageFile(Write("high.txt", TiTxt(0xFFF0, std::vector<uint8_t>(0x20, 0x33)))));
  EXPECT_EQ(view->Row(0).address, "FFF0  ");
  EXPECT_EQ(view->Row(1).address, "10000  ");
}

// Verify against the simulated device with one byte of the file changed: that byte red, the rest green.
TEST_F(MainWindowTest, VerifyShowsTheMismatchRedAndTheRestGreen) {
  UseSimulatedLoader();
  std::vector<uint8_t> bytes(0x100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  const std::string good = Write("good.txt", TiTxt(0xE000, bytes));
  ASSERT_TRUE(window_->Core().LoadImageFile(good));
  RunJob(CmdAuto);
  ASSERT_EQ(LastLogText(), "Verifying device memory programming..OK");

  bytes[0x25] ^= 0xFF;
  ASSERT_TRUE(window_->Core().LoadImageFile(Write("changed.txt", TiTxt(0xE000, bytes))));
  window_->show();
  RunJob(CmdVerify);
  EXPECT_TRUE(LogTexts().contains("Verify failed. Found 1 errors")) << LogTexts().join(" | ").toStdString();
  EXPECT_TRUE(window_->Status()->ErrorMark());
  const MemoryView* view = window_->View();
  EXPECT_EQ(view->Row(2).colours[5], kMismatch);
  EXPECT_EQ(CountBytes(view, kMismatch), 1);
  EXPECT_EQ(CountBytes(view, kVerified), 0xFF);
  // The view scrolled to the mismatch, and the picture shows both colours.
  EXPECT_EQ(view->RememberedAddress(), 0xE025u);
  EXPECT_GT(CountPixels(window_->View(), kMismatch), 0);
  EXPECT_GT(CountPixels(window_->View(), kVerified), 0);
  SaveScreenshot("burnix-main-mismatch.png");
}

}  // namespace
