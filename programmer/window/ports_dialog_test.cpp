// Mapping port names to this machine's devices from the window, and where Setup's lists lead.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QRadioButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <map>

#include "platform/registry_ports.h"
#include "programmer/adapters/device_catalogue.h"
#include "programmer/window/log_list.h"
#include "programmer/window/main_window.h"
#include "programmer/window/ports_dialog.h"
#include "programmer/window/qt_test_application.h"
#include "programmer/window/setup_dialog.h"
#include "programmer/window/test_machine.h"

namespace {

constexpr const char* kFtdi = "usb-FTDI_FT232R_USB_UART_A9M5S7TZ-if00-port0";

class PortsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    byId_ = machine_.ById(kFtdi, "ttyUSB1");
    for (const char* name : {"ttyUSB1", "ttyUSB0", "ttyACM0", "parport0", "tty5"}) machine_.Device(name);
    machine_.Uart("ttyS0", 4);
    machine_.Uart("ttyS3", 0);
  }

  static QStringList Entries(const QComboBox* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) entries << list->itemText(i);
    return entries;
  }

  // Runs burnixc as a user would, with the same settings; its output.
  static std::string RunBurnixc(const std::string& arguments) {
    const std::string command = std::string(BURNIX_BIN_DIR) + "/burnixc " + arguments + " 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[512];
      while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
      ::pclose(pipe);
    }
    return output;
  }

  TestMachine machine_;
  std::string byId_;
};

TEST_F(PortsDialogTest, ListsOfferTheDefaultRuleTheMachinesDevicesAndTheSimulator) {
  PortsDialog dialog(nullptr);
  QStringList names;
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    if (label->buddy()) names << label->text();
  }
  EXPECT_EQ(names, QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "LPT1", "LPT2", "LPT3"}));

  QStringList serial = {"none (/dev/ttyS6)", "FTDI FT232R USB UART A9M5S7TZ (ttyUSB1)", "ttyUSB0", "ttyUSB1",
                        "ttyACM0", "ttyS0", "Simulator"};
  QStringList parallel = {"none (/dev/parport1)", "parport0", "Simulator"};
  for (const char* row : DeviceNames()) {
    serial << QString("Simulator: ") + row;
    parallel << QString("Simulator: ") + row;
  }
  EXPECT_EQ(Entries(dialog.List("COM7")), serial);
  EXPECT_EQ(Entries(dialog.List("LPT2")), parallel);
  EXPECT_EQ(dialog.List("COM7")->currentIndex(), 0) << "nothing mapped yet";
  EXPECT_EQ(dialog.List("COM7")->itemData(1).toString().toStdString(), byId_) << "stored as the stable name";
}

TEST_F(PortsDialogTest, StoredMappingsAreWhatBurnixcResolves) {
  {
    PortsDialog dialog(nullptr);
    dialog.List("COM7")->setCurrentIndex(1);  // the FTDI cable by its stable name
    dialog.List("COM3")->setCurrentIndex(dialog.List("COM3")->findText("Simulator"));
    dialog.List("LPT1")->setCurrentIndex(dialog.List("LPT1")->findText("Simulator: MSP430F149"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  EXPECT_EQ(ReadPortMappings(), (std::map<std::string, std::string>{
                                    {"COM7", byId_}, {"COM3", "sim"}, {"LPT1", "sim:MSP430F149"}}));
  // The console opens the cable's device through the stable name (a plain file here, no terminal),
  // and reaches the simulated device through COM3.
  EXPECT_NE(RunBurnixc("-bsl -c8 +e").find(byId_ + ": not a serial port"), std::string::npos);
  const std::string erased = RunBurnixc("-bsl -c4 +e");
  EXPECT_NE(erased.find("Erasing flash memory..OK"), std::string::npos) << erased;

  // Opened again, the dialog shows what is stored; back to none removes only that mapping.
  PortsDialog again(nullptr);
  EXPECT_EQ(again.List("COM7")->currentIndex(), 1);
  EXPECT_EQ(again.List("COM3")->currentText(), "Simulator");
  EXPECT_EQ(again.List("LPT1")->currentText(), "Simulator: MSP430F149");
  again.List("COM7")->setCurrentIndex(0);
  again.accept();
  EXPECT_EQ(ReadPortMappings(), (std::map<std::string, std::string>{{"COM3", "sim"}, {"LPT1", "sim:MSP430F149"}}));
}

TEST_F(PortsDialogTest, AMappingToADeviceThatIsNotPresentIsKept) {
  const std::string unplugged = machine_.Path("serial/by-id/usb-Gone_Cable-if00-port0");
  ASSERT_TRUE(StorePortMapping("COM5", unplugged));
  PortsDialog dialog(nullptr);
  EXPECT_EQ(dialog.List("COM5")->currentText().toStdString(), unplugged + " (not present)");
  dialog.accept();
  std::string path;
  EXPECT_TRUE(LookupPortMapping("COM5", path));
  EXPECT_EQ(path, unplugged);
}

TEST_F(PortsDialogTest, SetupTellsWhereEachListLeads) {
  ASSERT_TRUE(StorePortMapping("COM7", byId_));
  ASSERT_TRUE(StorePortMapping("COM6", "sim"));
  ASSERT_TRUE(StorePortMapping("COM5", machine_.Path("ttyUSB9")));
  ASSERT_TRUE(StorePortMapping("LPT1", machine_.Path("parport0")));
  ASSERT_TRUE(StorePortMapping("LPT3", "sim:MSP430F1611"));
  ASSERT_TRUE(StorePortMapping("TIUSB", "/dev/ttyACM1"));  // one USB FET among several
  ProgrammerSettings settings;
  std::strcpy(settings.bslPort, "COM7");
  SetupDialog dialog(nullptr, settings);
  auto line = [&](int id) { return dialog.findChild<QLabel*>(QString("id%1").arg(id))->text(); };
  EXPECT_EQ(line(1096), "COM7  \u2192 FTDI FT232R USB UART A9M5S7TZ (ttyUSB1)");
  EXPECT_EQ(line(1097), "TIUSB  \u2192 /dev/ttyACM1 through the FET library");
  EXPECT_EQ(line(1098), "LPT1  \u2192 " + QString::fromStdString(machine_.Path("parport0")));

  auto* bsl = dialog.findChild<QComboBox*>("id1030");
  bsl->setCurrentText("COM6");
  EXPECT_EQ(line(1096), "COM6  \u2192 simulator");
  bsl->setCurrentText("COM5");
  EXPECT_EQ(line(1096), "COM5: " + QString::fromStdString(machine_.Path("ttyUSB9")) + " does not exist");
  auto* raw = dialog.findChild<QComboBox*>("id1035");
  raw->setCurrentText("LPT3");
  EXPECT_EQ(line(1098), "LPT3  \u2192 simulator sim:MSP430F1611");
  raw->setCurrentText("LPT5");  // the parallel port takes any other name as LPT1
  EXPECT_EQ(line(1098), "LPT5  \u2192 " + QString::fromStdString(machine_.Path("parport0")));

  // Ports... maps at once, and the lines follow.
  QTimer::singleShot(0, [] {
    auto* ports = qobject_cast<PortsDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(ports, nullptr);
    ports->List("COM5")->setCurrentIndex(ports->List("COM5")->findText("ttyUSB0"));
    QTest::mouseClick(ports->findChild<QPushButton*>("id1"), Qt::LeftButton);
  });
  QTest::mouseClick(dialog.findChild<QPushButton*>("id1091"), Qt::LeftButton);
  EXPECT_EQ(line(1096), "COM5  \u2192 " + QString::fromStdString(machine_.Path("ttyUSB0")));
}

// Someone who only uses the windows: Setup, Ports..., COM7 to the simulator, BSL on COM7, then the
// sample firmware and Auto.
TEST_F(PortsDialogTest, OnlyTheWindowsMapCom7ToTheSimulatorAndRunAJob) {
  MainWindow window;
  window.AskFormat = [](ImageFormat) { return ImageFormat::TiTxt; };
  window.ChooseOpenFile = [] { return QString(BURNIX_SOURCE_DIR "/testdata/tracker.t43"); };
  window.show();

  QTimer::singleShot(0, [] {
    QWidget* setup = QApplication::activeModalWidget();
    ASSERT_NE(setup, nullptr);
    QTimer::singleShot(0, [] {
      auto* ports = qobject_cast<PortsDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(ports, nullptr);
      ports->List("COM7")->setCurrentIndex(ports->List("COM7")->findText("Simulator: MSP430F149"));
      QTest::mouseClick(ports->findChild<QPushButton*>("id1"), Qt::LeftButton);
    });
    QTest::mouseClick(setup->findChild<QPushButton*>("id1091"), Qt::LeftButton);
    auto* bsl = setup->findChild<QRadioButton*>("id1031");
    QTest::mouseClick(bsl, Qt::LeftButton, {}, QPoint(6, bsl->height() / 2));
    setup->findChild<QComboBox*>("id1030")->setCurrentText("COM7");
    EXPECT_EQ(setup->findChild<QLabel*>("id1096")->text(), "COM7  \u2192 simulator sim:MSP430F149");
    QTest::mouseClick(setup->findChild<QPushButton*>("id1"), Qt::LeftButton);
  });
  window.Command(CmdSetup);
  EXPECT_STREQ(window.Core().Settings().bslPort, "COM7");
  EXPECT_EQ(window.Core().Settings().adapterType, 2u);

  window.Command(CmdOpen);
  window.Command(CmdAuto);
  ASSERT_TRUE(window.Core().IsJobRunning());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Core().IsJobRunning(); }, 20000));
  const QString lastLine = window.Log()->Line(window.Log()->LineCount() - 1);
  EXPECT_TRUE(lastLine.endsWith("Verifying device memory programming..OK")) << lastLine.toStdString();
}

// A device the user may not open says why and what to do, in the adapters' words. Root may open
// anything, so the dialog is looked at in a child that has given up root, where there is root to give up.
TEST_F(PortsDialogTest, ADeviceTheUserMayNotOpenShowsTheReasonAndTheGroup) {
  const std::string denied = machine_.Path("ttyACM0");
  std::string group;
  if (::geteuid() == 0) {
    const struct group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    ASSERT_EQ(::chown(denied.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(denied.c_str(), 0660), 0);
    std::filesystem::permissions(machine_.Root(), std::filesystem::perms::all);
    group = "dialout";
  } else {
    ASSERT_EQ(::chmod(denied.c_str(), 0), 0);
    group = ::getgrgid(::getegid())->gr_name;
  }
  const QString reason = QString::fromStdString(denied + ": permission denied. Add the user to the group \"" + group +
                                                "\" that owns the port, then log in again");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setegid(65534) != 0 || ::seteuid(65534) != 0)) std::_Exit(3);
        PortsDialog dialog(nullptr);
        QComboBox* list = dialog.List("COM2");
        const int entry = list->findText("ttyACM0 \u2014 no access");
        if (entry < 0) std::_Exit(4);
        list->setCurrentIndex(entry);
        const QString shown = dialog.findChild<QLabel*>("id1121")->text();
        std::_Exit(shown == "COM2: " + reason ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
