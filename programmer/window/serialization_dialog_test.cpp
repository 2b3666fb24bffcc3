// The serialization dialog opened from the programmer's window, driven as a user would, with the
// simulated target inside the process.
#include "programmer/window/serialization_dialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "programmer/jobs/job_runner.h"
#include "programmer/shell/scoped_config_home.h"
#include "programmer/window/log_list.h"
#include "programmer/window/main_window.h"
#include "programmer/window/qt_test_application.h"

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

namespace fs = std::filesystem;

class SerializationDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/burnix-serial-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    ::setenv("MSP430_SIM_STATE", (dir_ / "device.txt").c_str(), 1);
    window_ = std::make_unique<MainWindow>();
    window_->AskYesNo = [](QMessageBox::Icon, const QString&) { return false; };
    window_->OnExchangeMessage = [this](uint32_t code, intptr_t argument) {
      if (code == NotifyJobState && argument == kJobEndWaitMs) ++jobEnds_;
      if (code == NotifyJobState && argument == 0) ++zeroStates_;
      if (onMessage_) onMessage_(code);
    };
    Serial().ChooseOpenPath = [this](QWidget*) { return openPath_; };
    Serial().ChooseSavePath = [this](QWidget*) { return savePath_; };
  }
  void TearDown() override {
    window_.reset();
    ::unsetenv("MSP430_SIM_STATE");
    fs::remove_all(dir_);
  }

  SerializationDialog& Serial() { return window_->Serialization(); }

  // Opens the dialog through the window's button and answers its window.
  QDialog* OpenDialog() {
    // A closed dialog gives the command back through a posted message.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->Button(CmdSerialization)->isEnabled(); }, 5000));
    window_->Button(CmdSerialization)->click();
    EXPECT_TRUE(Serial().IsOpen());
    return Serial().Window();
  }

  template <typename Control>
  Control* Find(int id) {
    auto* control = Serial().Window()->findChild<Control*>(QString("id%1").arg(id));
    EXPECT_NE(control, nullptr) << "id" << id;
    return control;
  }
  QString BoxText(int id) { return Find<QLineEdit>(id)->text(); }
  QString LabelText(int id) { return Find<QLabel>(id)->text(); }
  void Type(int id, const QString& text) {
    QLineEdit* box = Find<QLineEdit>(id);
    box->selectAll();
    QTest::keyClicks(box, text);
  }
  void Click(int id) { Find<QPushButton>(id)->click(); }

  // Clicks "&Read" or "&Write" and waits until the job it started has ended.
  void RunSerialJob(int id) {
    const int ends = jobEnds_;
    Click(id);
    EXPECT_TRUE(window_->Core().IsJobRunning() || jobEnds_ > ends);
    ASSERT_TRUE(QTest::qWaitFor([&] { return jobEnds_ > ends && !window_->Core().IsJobRunning(); }, 20000));
  }

  // The RAW adapter on the simulated JTAG target: the loader cannot patch a segment.
  void UseSimulatedJtag() {
    window_->Core().Settings().adapterType = AdapterRaw;
    window_->Core().SetPortOverride("sim:MSP430F149");
    window_->Core().SelectAdapter();
    window_->UpdateControls(0);
  }

  QString LastLogLine() const {
    const LogList* log = window_->Log();
    return log->LineCount() ? log->Line(log->LineCount() - 1).mid(10) : QString();
  }

  ScopedConfigHome home_;
  fs::path dir_;
  std::unique_ptr<MainWindow> window_;
  int jobEnds_ = 0;
  int zeroStates_ = 0;
  std::function<void(uint32_t code)> onMessage_;
  QString openPath_;
  QString savePath_;
};

TEST_F(SerializationDialogTest, FirstOpeningShowsTheDefaultsAndTheCommandWaitsForItsClosing) {
  QDialog* dialog = OpenDialog();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), "Device serialization");
  EXPECT_EQ(dialog->parentWidget(), window_.get());
  EXPECT_EQ(BoxText(IdSerialAddress), "0x1000");
  EXPECT_EQ(Find<QComboBox>(IdSerialPlaceAs)->currentText(), "char *");
  QStringList names;
  for (int n = 0; n < Find<QComboBox>(IdSerialPlaceAs)->count(); ++n) names << Find<QComboBox>(IdSerialPlaceAs)->itemText(n);
  EXPECT_EQ(names, (QStringList{"char *", "char[]", "BYTE", "WORD", "DWORD"}));
  EXPECT_EQ(BoxText(IdSerialText), "TEST00001M2");
  EXPECT_EQ(BoxText(IdSerialCurrent), "TEST00001M2");
  EXPECT_EQ(LabelText(IdSerialSize), "Size: 12 bytes");
  EXPECT_EQ(BoxText(IdSerialInMemory), "???");
  EXPECT_EQ(LabelText(IdSerialAddressError), "");
  EXPECT_EQ(LabelText(IdSerialTextError), "");
  for (int id : {IdSerialPath, IdSerialInMemory, IdSerialCurrent}) EXPECT_TRUE(Find<QLineEdit>(id)->isReadOnly()) << id;
  for (int id : {IdSerialAddress, IdSerialText}) EXPECT_FALSE(Find<QLineEdit>(id)->isReadOnly()) << id;
  const std::pair<int, const char*> buttons[] = {{IdSerialNew, "&New"},     {IdSerialOpen, "&Open"},
                                                 {IdSerialSave, "&Save"},   {IdSerialRead, "&Read"},
                                                 {IdSerialWrite, "&Write"}, {IdSerialInc, "&Inc(+)"},
                                                 {IdSerialDec, "Dec(-)"},   {IdSerialOk, "OK"}};
  for (const auto& [id, text] : buttons) EXPECT_EQ(Find<QPushButton>(id)->text(), text);

  // Open, the command waits; each way of closing gives it back through a posted job state 0.
  EXPECT_FALSE(window_->Button(CmdSerialization)->isEnabled());
  EXPECT_FALSE(window_->Action(CmdSerialization)->isEnabled());
  const std::pair<const char*, std::function<void(QDialog*)>> closings[] = {
      {"OK", [this](QDialog*) { Click(IdSerialOk); }},
      {"Escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
      {"close box", [](QDialog* d) { d->close(); }},
  };
  for (const auto& [name, close] : closings) {
    SCOPED_TRACE(name);
    QDialog* open = Serial().IsOpen() ? Serial().Window() : OpenDialog();
    const int states = zeroStates_;
    close(open);
    EXPECT_FALSE(Serial().IsOpen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return zeroStates_ > states; }, 5000));
    EXPECT_TRUE(window_->Button(CmdSerialization)->isEnabled());
    EXPECT_TRUE(window_->Action(CmdSerialization)->isEnabled());
  }
}

TEST_F(SerializationDialogTest, BoxesAndCountingFollowWhatIsTyped) {
  OpenDialog();
  Type(IdSerialAddress, "0x2000");
  EXPECT_EQ(Serial().Config().Address, 0x2000u);
  EXPECT_EQ(LabelText(IdSerialAddressError), "");
  Type(IdSerialAddress, "xyz");
  EXPECT_EQ(LabelText(IdSerialAddressError), "Error. Invalid input.");
  EXPECT_EQ(BoxText(IdSerialInMemory), "???");
  EXPECT_EQ(Serial().Config().Address, 0x2000u) << "a bad address stores nothing";
  Type(IdSerialAddress, "4352");
  EXPECT_EQ(Serial().Config().Address, 0x1100u);
  EXPECT_EQ(LabelText(IdSerialAddressError), "");

  for (int n = 0; n < 3; ++n) Click(IdSerialInc);
  EXPECT_EQ(BoxText(IdSerialText), "TEST00004M2");
  EXPECT_EQ(BoxText(IdSerialCurrent), "TEST00004M2");
  Click(IdSerialDec);
  EXPECT_EQ(BoxText(IdSerialCurrent), "TEST00003M2");

  // At 0 the count stays, and the box still takes what is typed next.
  Type(IdSerialText, "SN0");
  Click(IdSerialDec);
  EXPECT_EQ(BoxText(IdSerialText), "SN0");
  EXPECT_EQ(BoxText(IdSerialCurrent), "SN0");
  Type(IdSerialText, "SN999");
  EXPECT_EQ(BoxText(IdSerialCurrent), "SN999");
  Click(IdSerialInc);
  EXPECT_EQ(BoxText(IdSerialText), "SN1000");
  EXPECT_EQ(LabelText(IdSerialSize), "Size: 7 bytes");

  // A text the placement cannot read leaves the number as it was.
  Type(IdSerialText, "TEST00001M2");
  Find<QComboBox>(IdSerialPlaceAs)->setCurrentIndex(PlaceWord);
  EXPECT_EQ(LabelText(IdSerialTextError), "Error. Invalid input.");
  EXPECT_EQ(BoxText(IdSerialCurrent), "???");
  EXPECT_EQ(LabelText(IdSerialSize), "Size: 2 bytes");
  EXPECT_EQ(Serial().Config().SerialText, "TEST00001M2");
  Type(IdSerialText, "0x1F");
  EXPECT_EQ(LabelText(IdSerialTextError), "");
  EXPECT_EQ(BoxText(IdSerialCurrent), "31");
  // Back to a text placement, the box's text is read again.
  Find<QComboBox>(IdSerialPlaceAs)->setCurrentIndex(PlaceCharArray);
  EXPECT_EQ(BoxText(IdSerialCurrent), "0x1F");
  EXPECT_EQ(LabelText(IdSerialSize), "Size: 4 bytes");
  Type(IdSerialText, "no digits");
  EXPECT_EQ(LabelText(IdSerialTextError), "Error. Invalid input.");
  EXPECT_EQ(BoxText(IdSerialCurrent), "???");
}

TEST_F(SerializationDialogTest, ClosingAndReopeningKeepsAddressPlacementAndText) {
  OpenDialog();
  Type(IdSerialAddress, "0x1040");
  Find<QComboBox>(IdSerialPlaceAs)->setCurrentIndex(PlaceCharArray);
  Type(IdSerialText, "A7B12");
  Click(IdSerialInc);
  Click(IdSerialOk);
  ASSERT_FALSE(Serial().IsOpen());

  OpenDialog();
  EXPECT_EQ(BoxText(IdSerialAddress), "0x1040");
  EXPECT_EQ(Find<QComboBox>(IdSerialPlaceAs)->currentText(), "char[]");
  EXPECT_EQ(BoxText(IdSerialText), "A8B12");
  EXPECT_EQ(BoxText(IdSerialCurrent), "A8B12");
  EXPECT_EQ(LabelText(IdSerialSize), "Size: 5 bytes");
  // Counting goes on from the kept number.
  Click(IdSerialInc);
  EXPECT_EQ(BoxText(IdSerialText), "A9B12");
}

TEST_F(SerializationDialogTest, NewOpenAndSaveGoThroughSprjFiles) {
  OpenDialog();
  Type(IdSerialAddress, "0x10C0");
  Find<QComboBox>(IdSerialPlaceAs)->setCurrentIndex(PlaceCharArray);
  Type(IdSerialText, "KX0099");
  savePath_ = QString::fromStdString((dir_ / "line.sprj").string());
  Click(IdSerialSave);
  EXPECT_EQ(BoxText(IdSerialPath), savePath_);
  std::ifstream in(dir_ / "line.sprj");
  std::stringstream saved;
  saved << in.rdbuf();
  EXPECT_NE(saved.str().find("Address=4288"), std::string::npos) << saved.str();
  EXPECT_NE(saved.str().find("Type=1"), std::string::npos) << saved.str();
  EXPECT_NE(saved.str().find("Serial=KX0099"), std::string::npos) << saved.str();

  Click(IdSerialNew);
  EXPECT_EQ(BoxText(IdSerialPath), "");
  EXPECT_EQ(BoxText(IdSerialAddress), "0x1000");
  EXPECT_EQ(Find<QComboBox>(IdSerialPlaceAs)->currentText(), "char *");
  EXPECT_EQ(BoxText(IdSerialText), "TEST00001M2");

  // A file of another placement and text: the loaded text is the one shown, not the box's old one.
  std::ofstream(dir_ / "other.sprj") << "[Options]\nAddress=0x1080\nType=1\nSerial=TEST77\n";
  openPath_ = QString::fromStdString((dir_ / "other.sprj").string());
  Click(IdSerialOpen);
  EXPECT_EQ(BoxText(IdSerialPath), openPath_);
  EXPECT_EQ(BoxText(IdSerialAddress), "0x1080");
  EXPECT_EQ(Find<QComboBox>(IdSerialPlaceAs)->currentText(), "char[]");
  EXPECT_EQ(BoxText(IdSerialText), "TEST77");
  EXPECT_EQ(BoxText(IdSerialCurrent), "TEST77");
  EXPECT_EQ(LabelText(IdSerialSize), "Size: 6 bytes");

  // Without a "Serial" key the text is empty, which is no serial number.
  std::ofstream(dir_ / "bare.sprj") << "[Options]\nAddress=4096\n";
  openPath_ = QString::fromStdString((dir_ / "bare.sprj").string());
  Click(IdSerialOpen);
  EXPECT_EQ(Find<QComboBox>(IdSerialPlaceAs)->currentText(), "char *");
  EXPECT_EQ(BoxText(IdSerialText), "");
  EXPECT_EQ(LabelText(IdSerialTextError), "Error. Invalid input.");

  // Cancelled: the configuration is shown again as it is.
  openPath_.clear();
  Type(IdSerialText, "SN5");
  Click(IdSerialOpen);
  EXPECT_EQ(BoxText(IdSerialPath), QString::fromStdString((dir_ / "bare.sprj").string()));
  EXPECT_EQ(BoxText(IdSerialText), "SN5");
  EXPECT_EQ(BoxText(IdSerialCurrent), "SN5");
}

TEST_F(SerializationDialogTest, WriteThenReadShowWhatTheSimulatedDeviceHolds) {
  UseSimulatedJtag();
  OpenDialog();
  RunSerialJob(IdSerialWrite);
  EXPECT_EQ(BoxText(IdSerialInMemory), "TEST00001M2") << LastLogLine().toStdString();
  EXPECT_TRUE(Find<QPushButton>(IdSerialRead)->isEnabled());

  // The counter waits for the user; the device keeps what was written.
  Click(IdSerialInc);
  EXPECT_EQ(BoxText(IdSerialCurrent), "TEST00002M2");
  RunSerialJob(IdSerialRead);
  EXPECT_EQ(BoxText(IdSerialInMemory), "TEST00001M2");

  // Read back by the window's own memory read, independently of the serial steps.
  const int ends = jobEnds_;
  window_->Command(CmdRead);
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobEnds_ > ends && !window_->Core().IsJobRunning(); }, 20000));
  std::string inFlash;
  for (uint32_t a = 0x1000; a < 0x100C; ++a) inFlash += static_cast<char>(window_->Core().Image().GetCell(a));
  EXPECT_EQ(inFlash, std::string("TEST00001M2\0", 12));

  // A number placement, read back as hexadecimal.
  Find<QComboBox>(IdSerialPlaceAs)->setCurrentIndex(PlaceWord);
  Type(IdSerialText, "0x1234");
  Type(IdSerialAddress, "0x1040");
  RunSerialJob(IdSerialWrite);
  EXPECT_EQ(BoxText(IdSerialInMemory), "1234");

  // Outside flash the write fails and the device's number stays unknown.
  Type(IdSerialAddress, "0x0300");
  RunSerialJob(IdSerialWrite);
  EXPECT_EQ(BoxText(IdSerialInMemory), "???");
  EXPECT_TRUE(LastLogLine().contains("not in flash memory space")) << LastLogLine().toStdString();
}

TEST_F(SerializationDialogTest, ReadAndWriteWaitWhileAJobRuns) {
  UseSimulatedJtag();
  OpenDialog();
  // A step's log line comes while its worker runs, after the job's start has reached the window.
  std::vector<std::pair<bool, bool>> duringJob;
  onMessage_ = [&](uint32_t code) {
    if (code == NotifyLog && window_->Core().IsJobRunning() && Serial().IsOpen()) {
      duringJob.push_back({Find<QPushButton>(IdSerialRead)->isEnabled(), Find<QPushButton>(IdSerialWrite)->isEnabled()});
    }
  };
  RunSerialJob(IdSerialWrite);
  ASSERT_FALSE(duringJob.empty());
  for (const auto& [read, write] : duringJob) {
    EXPECT_FALSE(read);
    EXPECT_FALSE(write);
  }
  EXPECT_TRUE(Find<QPushButton>(IdSerialRead)->isEnabled());
  EXPECT_TRUE(Find<QPushButton>(IdSerialWrite)->isEnabled());
  EXPECT_TRUE(Find<QPushButton>(IdSerialInc)->isEnabled());

  // A dialog opened while a job runs starts with them disabled.
  Click(IdSerialOk);
  duringJob.clear();
  bool opened = false;
  onMessage_ = [&](uint32_t code) {
    if (code != NotifyLog || opened || !window_->Core().IsJobRunning()) return;
    opened = true;
    Serial().Open(window_.get());
    duringJob.push_back({Find<QPushButton>(IdSerialRead)->isEnabled(), Find<QPushButton>(IdSerialWrite)->isEnabled()});
  };
  const int ends = jobEnds_;
  window_->Command(CmdErase);
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobEnds_ > ends && !window_->Core().IsJobRunning(); }, 20000));
  onMessage_ = nullptr;
  ASSERT_EQ(duringJob.size(), 1u);
  EXPECT_FALSE(duringJob[0].first);
  EXPECT_FALSE(duringJob[0].second);
  EXPECT_TRUE(Find<QPushButton>(IdSerialWrite)->isEnabled());
}

}  // namespace
