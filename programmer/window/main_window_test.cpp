// The programmer's window on a real Programmer, with the simulated targets inside the process.
#include "programmer/window/main_window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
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
#include <thread>

#include "platform/registry_ports.h"
#include "programmer/image/image_files.h"
#include "programmer/jobs/job_runner.h"
#include "programmer/shell/scoped_config_home.h"
#include "programmer/strings/string_table.h"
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
    window_->ChooseOpenFile = [] { return QString(); };
    window_->ChooseSaveFile = [] { return QString(); };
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
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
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

TEST_F(MainWindowTest, LogLinesAreTimeStampedAppendedToAndCopied) {
  LogList* log = window_->Log();
  log->AddLine("Erasing flash memory..");
  log->AppendToLastLine("OK");
  const int last = log->LineCount() - 1;
  EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d  Erasing flash memory\\.\\.OK$").match(log->Line(last)).hasMatch())
      << log->Line(last).toStdString();
  EXPECT_EQ(log->SelectedLine(), last);

  window_->show();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText("before");
  log->SelectLine(-1);
  QTest::keyClick(window_.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), "before");  // nothing selected: the clipboard keeps its text

  log->SelectLine(0);
  QTest::keyClick(window_.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), log->Line(0));
  log->SelectLine(last);
  QTest::keyClick(window_.get(), Qt::Key_Insert, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), log->Line(last));

  // A new line is selected and scrolled to, however long the log grows.
  for (int i = 0; i < 200; ++i) log->AddLine(QString("line %1").arg(i));
  EXPECT_EQ(log->SelectedLine(), log->LineCount() - 1);
  EXPECT_GE(log->LineCount() - 1, log->FirstVisibleLine());
  EXPECT_LT(log->LineCount() - 1, log->FirstVisibleLine() + log->VisibleLines());
}

TEST_F(MainWindowTest, AnErrorTurnsTheStatusRedUntilTheNextMessage) {
  window_->show();
  StatusBar* status = window_->Status();
  window_->Command(CmdOpen);  // the test's dialog answers with no file: nothing happens
  EXPECT_EQ(status->StatusText(), "Ready");
  window_->ChooseOpenFile = [&] { return QString::fromStdString((dir_ / "missing.txt").string()); };
  window_->Command(CmdOpen);
  EXPECT_EQ(status->StatusText(), "Load failed. Can't open");
  EXPECT_TRUE(status->ErrorMark());
  EXPECT_EQ(status->StatusColour(), StatusBar::kErrorColour);
  EXPECT_EQ(StatusBar::kErrorColour, QColor(244, 0, 0));
  EXPECT_GT(CountPixels(status, StatusBar::kErrorColour), 0);

  window_->Core().ReportMessage(309);
  EXPECT_FALSE(status->ErrorMark());
  EXPECT_EQ(CountPixels(status, StatusBar::kErrorColour), 0);
}

TEST_F(MainWindowTest, RecentFilesKeepTheNewestFourAndDropWhatFailsToLoad) {
  EXPECT_EQ(window_->RecentMenu()->actions().size(), 1);
  EXPECT_EQ(window_->RecentMenu()->actions()[0]->text(), "(empty)");
  EXPECT_FALSE(window_->RecentMenu()->actions()[0]->isEnabled());

  std::vector<std::string> files;
  for (int i = 1; i <= 5; ++i) files.push_back(Write("f" + std::to_string(i) + ".txt", TiTxt(0x1000, {1, 2, 3})));
  for (const std::string& file : files) ASSERT_TRUE(window_->Core().LoadImageFile(file));
  auto entries = [&] {
    QStringList texts;
    for (QAction* action : window_->RecentMenu()->actions()) texts << action->text();
    return texts;
  };
  auto q = [](const std::string& path) { return QString::fromStdString(path); };
  EXPECT_EQ(entries(), (QStringList{"&1 " + q(files[4]), "&2 " + q(files[3]), "&3 " + q(files[2]), "&4 " + q(files[1])}));

  // Choosing an entry loads it and moves it to the top.
  window_->RecentMenu()->actions()[2]->trigger();
  EXPECT_EQ(window_->windowTitle(), "BURNIX - [f3.txt]");
  EXPECT_EQ(entries(), (QStringList{"&1 " + q(files[2]), "&2 " + q(files[4]), "&3 " + q(files[3]), "&4 " + q(files[1])}));

  // An entry whose file went away is removed, and the list is stored.
  fs::remove(files[3]);
  window_->RecentMenu()->actions()[2]->trigger();
  EXPECT_EQ(entries(), (QStringList{"&1 " + q(files[2]), "&2 " + q(files[4]), "&3 " + q(files[1])}));
  RecentFileList stored;
  ASSERT_TRUE(stored.Read());
  EXPECT_EQ(stored.Count(), 3);
  EXPECT_EQ(stored.Entry(0), files[2]);
}

// The file-format question comes only where the extension does not settle the format.
TEST_F(MainWindowTest, OpenAndSaveAskForTheFormatOnlyWhereTheNameDoesNotTell) {
  const std::string hex = Write("fw.a43", ":0300300002337A1E\r\n:00000001FF\r\n");
  window_->ChooseOpenFile = [&] { return QString::fromStdString(hex); };
  window_->Command(CmdOpen);
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(LastLogText(), "Load 3 bytes");
  EXPECT_EQ(LogTexts()[LogTexts().size() - 2], "Loading Intel HEX file \"fw.a43\"..");

  const std::string other = Write("fw.xyz", TiTxt(0x1000, {1, 2, 3}));
  window_->ChooseOpenFile = [&] { return QString::fromStdString(other); };
  formatAnswer_ = ImageFormat::TiTxt;
  window_->Command(CmdOpen);
  // The name tells nothing, the content does: the question comes with TI TXT preselected.
  EXPECT_EQ(asked_, std::vector<ImageFormat>{ImageFormat::TiTxt});
  EXPECT_EQ(LastLogText(), "Load 3 bytes");

  const struct {
    std::string chosen;
    ImageFormat answer;
    std::string written;
  } saves[] = {
      {(dir_ / "noext").string(), ImageFormat::TiTxt, (dir_ / "noext.txt").string()},
      {(dir_ / "old.d" / "prog").string(), ImageFormat::IntelHex, (dir_ / "old.d" / "prog.hex").string()},
  };
  fs::create_directories(dir_ / "old.d");
  for (const auto& save : saves) {
    asked_.clear();
    formatAnswer_ = save.answer;
    window_->ChooseSaveFile = [&] { return QString::fromStdString(save.chosen); };
    window_->Command(CmdSave);
    EXPECT_EQ(asked_.size(), 1u) << save.chosen;
    EXPECT_TRUE(fs::exists(save.written)) << save.written;
    EXPECT_EQ(LastLogText(), "Save complete");
    EXPECT_EQ(window_->windowTitle(), QString::fromStdString("BURNIX - [" + fs::path(save.written).filename().string() + "]"));
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "old.d"));
}

TEST_F(MainWindowTest, TheFuseWarningAnsweredNoTakesOnlyTheFuseStep) {
  window_->Core().Settings().adapterType = AdapterRaw;
  window_->Core().SetPortOverride("sim:MSP430F149");
  window_->Core().SelectAdapter();
  window_->UpdateControls(0);
  ASSERT_TRUE(window_->Action(CmdSecure)->isEnabled());

  yes_ = false;
  window_->Action(CmdSecure)->trigger();
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].icon, QMessageBox::Warning);
  EXPECT_TRUE(questions_[0].text.startsWith("Warning, blow fuse operation is irreversible!\nNote, that JTAG"));
  EXPECT_FALSE(window_->Core().IsJobRunning());
  EXPECT_EQ(LastLogText(), "Ready");

  // With other steps the job still runs them.
  const int ends = jobEnds_;
  window_->Core().PrepareJob(JobSecure | JobErase);
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobEnds_ > ends && !window_->Core().IsJobRunning(); }, 20000));
  EXPECT_EQ(questions_.size(), 2u);
  EXPECT_TRUE(LogTexts().contains("Erasing flash memory..OK")) << LogTexts().join(" | ").toStdString();
  EXPECT_FALSE(LogTexts().contains("Blowing secure fuse.."));
}

TEST_F(MainWindowTest, TheWindowGrowsWithItsControlsAndNeverShrinksBelowItsFirstSize) {
  window_->show();
  const QSize first = window_->size();
  EXPECT_EQ(first, window_->InitialSize());
  window_->resize(first.width() - 100, first.height() - 80);
  EXPECT_EQ(window_->size(), first);

  struct Place {
    QWidget* w;
    QRect at;
  };
  std::vector<Place> places;
  for (int id : {1024, 57601, 1034, 1019, 1023, 1068, 1021, 1022}) {
    QWidget* w = window_->findChild<QWidget*>(QString("id%1").arg(id));
    places.push_back({w, w->geometry()});
  }
  window_->resize(first.width() + 120, first.height() + 90);
  QTest::qWait(0);
  ASSERT_EQ(window_->size(), QSize(first.width() + 120, first.height() + 90));
  const QRect expected[] = {
      places[0].at.adjusted(0, 0, 120, 90),  // memory view grows
      places[1].at.translated(120, 0),       // buttons and separators follow the right edge
      places[2].at.translated(120, 0),
      places[3].at.translated(120, 0),
      places[4].at.translated(0, 90),        // the device box and its text follow the bottom
      places[5].at.translated(0, 90),
      places[6].at.adjusted(0, 90, 120, 90),  // log and status bar widen and follow the bottom
      places[7].at.adjusted(0, 90, 120, 90),
  };
  for (size_t i = 0; i < places.size(); ++i) EXPECT_EQ(places[i].w->geometry(), expected[i]) << places[i].w->objectName().toStdString();
  EXPECT_TRUE(FindLayoutFaults(window_.get()).isEmpty());
}

TEST_F(MainWindowTest, LanguageIsStoredWhenTheWindowClosesAndAsksToRestart) {
  yes_ = false;
  window_->Action(CmdRussian)->trigger();
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].icon, QMessageBox::Question);
  EXPECT_EQ(questions_[0].text, "Burnix needs to be restarted before your changes take effect.\nDo you want to close Burnix?");
  // The marks show the language in use until the next start.
  EXPECT_TRUE(window_->Action(CmdEnglish)->isChecked());
  EXPECT_FALSE(window_->Action(CmdRussian)->isChecked());
  EXPECT_FALSE(exitCode_);
  window_->Action(CmdRussian)->trigger();
  EXPECT_EQ(questions_.size(), 1u);  // no change, no question

  window_->close();
  EXPECT_EQ(exitCode_, 2);
  ProgrammerSettings stored;
  ASSERT_TRUE(stored.Read());
  EXPECT_EQ(stored.language, 1u);

  // The next start marks the stored language; Yes to the question closes the window.
  MakeWindow();
  exitCode_.reset();
  EXPECT_TRUE(window_->Action(CmdRussian)->isChecked());
  yes_ = true;
  window_->Action(CmdEnglish)->trigger();
  EXPECT_EQ(exitCode_, 2);
  ASSERT_TRUE(stored.Read());
  EXPECT_EQ(stored.language, 0u);
}

// Exit, Alt+X and the close box all cancel the job, store the settings and end with 2.
TEST_F(MainWindowTest, EveryWayOfClosingCancelsStoresAndEndsWithTwo) {
  const std::function<void(MainWindow&)> ways[] = {
      [](MainWindow& w) { w.Action(CmdExit)->trigger(); },
      [](MainWindow& w) { QTest::keyClick(&w, Qt::Key_X, Qt::AltModifier); },
      [](MainWindow& w) { w.close(); },
  };
  for (size_t i = 0; i < std::size(ways); ++i) {
    SCOPED_TRACE(i);
    MakeWindow();
    exitCode_.reset();
    UseSimulatedLoader();
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    ASSERT_TRUE(window_->Core().LoadImageFile(Write("big.txt", TiTxt(0x4000, std::vector<uint8_t>(0x4000, 0x11)))));
    bool closed = false;
    WhileProgramming([&] {
      ways[i](*window_);
      closed = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 10000));
    EXPECT_EQ(exitCode_, 2);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(LogTexts().contains("Break operation.."));
    ProgrammerSettings stored;
    ASSERT_TRUE(stored.Read());
    EXPECT_EQ(stored.adapterType, uint32_t{AdapterBsl});
    fs::remove(home_.SettingsFile());
  }
}

TEST_F(MainWindowTest, ADroppedFileIsLoaded) {
  const std::string file = Write("dropped.txt", TiTxt(0x2000, {9, 8, 7, 6}));
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window_.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window_.get(), &drop);
  EXPECT_EQ(window_->windowTitle(), "BURNIX - [dropped.txt]");
  EXPECT_EQ(window_->Core().Image().LowAddress(), 0x2000u);
  EXPECT_EQ(window_->View()->RowCount(), 1);
}

TEST_F(MainWindowTest, SetupAppliesTheAdapterOnOk) {
  window_->RunSetup = [](ProgrammerSettings& settings) {
    settings.adapterType = AdapterBsl;
    std::snprintf(settings.bslPort, sizeof settings.bslPort, "COM3");
    return true;
  };
  window_->Command(CmdSetup);
  EXPECT_EQ(window_->Status()->AdapterText(), "BSL(COM3)");
  ProgrammerSettings stored;
  ASSERT_TRUE(stored.Read());
  EXPECT_STREQ(stored.bslPort, "COM3");
  EXPECT_FALSE(window_->Action(CmdSecure)->isEnabled());

  window_->RunSetup = [](ProgrammerSettings& settings) {
    settings.adapterType = AdapterFet;
    return false;
  };
  window_->Command(CmdSetup);
  EXPECT_EQ(window_->Status()->AdapterText(), "BSL(COM3)");
}

// The configurator's programmer line, with COM7 mapped to the simulated loader.
TEST_F(MainWindowTest, TheConfiguratorsCommandLineProgramsAndVerifies) {
  ASSERT_TRUE(StorePortMapping("COM7", "sim:MSP430F149"));
  const std::string firmware = Write("bb-out.txt", SampleFirmware());
  const int ends = jobEnds_;
  window_->ProcessArguments({"-bsl", "-c8", "+ebpv", QString::fromStdString(firmware)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobEnds_ > ends && !window_->Core().IsJobRunning(); }, 20000));
  EXPECT_EQ(window_->Status()->AdapterText(), "BSL(COM7)");
  EXPECT_EQ(LogTexts()[1], "Process command line..");
  EXPECT_EQ(LastLogText(), "Verifying device memory programming..OK") << LogTexts().join(" | ").toStdString();
  EXPECT_EQ(CountBytes(window_->View(), kMismatch) + CountBytes(window_->View(), kLoaded), 0);
  EXPECT_GT(CountBytes(window_->View(), kVerified), 700);
}

// The buttons' mnemonics come before the menu bar's: Alt+A is Auto, as About has F1.
TEST_F(MainWindowTest, MnemonicsAndFunctionKeysReachTheirCommands) {
  UseSimulatedLoader();
  window_->show();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  ASSERT_TRUE(window_->Core().LoadImageFile(Write("fw.txt", TiTxt(0xC000, {0x31, 0x40, 0x00, 0x0A}))));
  int opens = 0;
  int abouts = 0;
  window_->ChooseOpenFile = [&] {
    ++opens;
    return QString();
  };
  window_->ShowAbout = [&] { ++abouts; };
  QTest::keyClick(window_.get(), Qt::Key_O, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return opens == 1; }, 2000));
  QTest::keyClick(window_.get(), Qt::Key_F1);
  EXPECT_EQ(abouts, 1);
  const int ends = jobEnds_;
  QTest::keyClick(window_.get(), Qt::Key_A, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobEnds_ > ends && !window_->Core().IsJobRunning(); }, 20000));
  EXPECT_EQ(LastLogText(), "Verifying device memory programming..OK");
  EXPECT_EQ(abouts, 1);
  const int more = jobEnds_;
  QTest::keyClick(window_.get(), Qt::Key_E, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobEnds_ > more && !window_->Core().IsJobRunning(); }, 20000));
  EXPECT_EQ(LastLogText(), "Erasing flash memory..OK");
}

// The program itself, started as the configurator starts it: it programs the device from its own
// command line. The device's flash, not the log, is checked.
TEST_F(MainWindowTest, BurnixProgramsTheDeviceFromItsOwnCommandLine) {
  ASSERT_TRUE(StorePortMapping("COM7", "sim:MSP430F149"));
  const std::string firmware = Write("bb-out.txt", SampleFirmware());
  const fs::path device = dir_ / "device.txt";
  const std::string program = std::string(BURNIX_BIN_DIR) + "/burnix";
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // A window of its own: another burnix of this user (another test) must not take the line over.
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = runtime ? runtime : "";
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(program.c_str(), program.c_str(), "-bsl", "-c8", "+ebpv", firmware.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (runtime) {
    ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  ASSERT_GE(pid, 0);
  MemoryImage expected;
  FileContext wanted(expected);
  ASSERT_GT(ReadImageFile(ImageFormat::TiTxt, wanted, firmware), 0);
  // The simulated device writes its flash when the job closes the connection.
  auto programmed = [&] {
    if (!fs::exists(device)) return false;
    MemoryImage flash;
    FileContext held(flash);
    if (ReadImageFile(ImageFormat::TiTxt, held, device.string()) <= 0) return false;
    for (uint32_t a = expected.LowAddress(); a <= expected.HighAddress(); ++a) {
      const uint16_t cell = expected.GetCell(a);
      if (cell & CellEmpty) continue;
      const uint16_t got = flash.GetCell(a);
      const uint8_t byte = got & CellEmpty ? 0xFF : static_cast<uint8_t>(got);
      if (byte != static_cast<uint8_t>(cell)) return false;
    }
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool done = false;
  while (!(done = programmed()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the window stays open after its job; it ended with " << WEXITSTATUS(status);
  // kill or a logout closes the window the ordinary way, which ends the program with 2.
  ::kill(pid, SIGTERM);
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status;
  EXPECT_TRUE(done);
}

// The mnemonic letter of a caption, upper-cased; empty when it has none.
QString Mnemonic(const QString& text) {
  const qsizetype at = text.indexOf('&');
  return at >= 0 && at + 1 < text.size() ? text.mid(at + 1, 1).toUpper() : QString();
}

bool IsAscii(const QString& text) {
  for (QChar c : text)
    if (c.unicode() > 0x7F) return false;
  return true;
}

// In Russian: every caption, menu item and tool tip is translated, the Alt letters of the window
// and its menu bar stay unique, nothing is clipped. The pictures show the window after a job and
// each menu open.
TEST_F(MainWindowTest, InRussianEveryTextIsTranslatedAndNothingIsClipped) {
  ASSERT_TRUE(LoadTranslation("burnix_ru"));
  MakeWindow();
  UseSimulatedLoader();
  window_->show();
  // Texts that stay as they are in every language.
  const QStringList universal = {"&English", "BURNIX - []"};

  std::map<QString, QString> altLetters;  // letter -> caption
  auto claim = [&](const QString& caption) {
    const QString letter = Mnemonic(caption);
    if (letter.isEmpty()) return;
    EXPECT_EQ(altLetters.count(letter), 0u) << caption.toStdString() << " and " << altLetters[letter].toStdString();
    altLetters[letter] = caption;
  };
  for (auto* button : window_->findChildren<QPushButton*>()) {
    EXPECT_FALSE(IsAscii(button->text())) << button->text().toStdString();
    EXPECT_FALSE(IsAscii(button->toolTip())) << button->toolTip().toStdString();
    claim(button->text());
  }
  for (QAction* top : window_->menuBar()->actions()) claim(top->text());
  for (auto* menu : window_->findChildren<QMenu*>()) {
    std::map<QString, QString> menuLetters;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) continue;
      EXPECT_TRUE(!IsAscii(action->text()) || universal.contains(action->text())) << action->text().toStdString();
      const QString letter = Mnemonic(action->text());
      if (letter.isEmpty()) continue;
      EXPECT_EQ(menuLetters.count(letter), 0u) << action->text().toStdString();
      menuLetters[letter] = action->text();
    }
  }
  const QStringList faults = FindLayoutFaults(window_.get());
  EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();

  ASSERT_TRUE(window_->Core().LoadImageFile(Write("tracker.t43", SampleFirmware())));
  RunJob(CmdAuto);
  EXPECT_EQ(LastLogText(), "Проверка записи памяти устройства..OK");
  SaveScreenshot("burnix-main-verified-ru.png");
#if !defined(__SANITIZE_THREAD__)
  for (auto* menu : window_->menuBar()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) {
    menu->popup(window_->mapToGlobal(QPoint(0, 0)));
    EXPECT_TRUE(menu->grab().save(QString::fromStdString((kScreenshots / ("burnix-menu-" + menu->objectName().toStdString() +
                                                                           std::to_string(menu->actions().size()) + "-ru.png"))
                                                             .string())));
    menu->hide();
  }
#endif
  window_.reset();
  UnloadTranslation();
}

}  // namespace
