// Setup, file-format and About dialogs, driven as a user would, offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/registry_ports.h"
#include "programmer/jobs/job_runner.h"
#include "programmer/jobs/recording_exchange.h"
#include "programmer/strings/string_table.h"
#include "programmer/window/about_dialog.h"
#include "programmer/window/file_format_dialog.h"
#include "programmer/window/layout_check.h"
#include "programmer/window/qt_test_application.h"
#include "programmer/window/ports_dialog.h"
#include "programmer/window/serialization_dialog.h"
#include "programmer/window/setup_dialog.h"
#include "programmer/window/test_machine.h"

namespace {

namespace fs = std::filesystem;

// Settings and devices of the test's own, never the user's.
class DialogsTest : public ::testing::Test {
 protected:
  TestMachine machine_;
};

template <typename Control>
Control* Find(QWidget* dialog, int id) {
  auto* control = dialog->findChild<Control*>(QString("id%1").arg(id));
  EXPECT_NE(control, nullptr) << "id" << id;
  return control;
}

// Clicks where a person would: on the indicator at the control's left end.
void Click(QAbstractButton* button) {
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

QString Selected(QWidget* dialog, int listId) { return Find<QComboBox>(dialog, listId)->currentText(); }

void SetPort(char (&port)[kPortNameSize], const char* text) {
  std::strncpy(port, text, kPortNameSize - 1);
  port[kPortNameSize - 1] = '\0';
}

// Runs `answer` on the modal dialog as soon as the modal loop shows it.
void WhenModal(std::function<void(QWidget*)> answer) {
  QTimer::singleShot(0, [answer] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    answer(modal);
  });
}

TEST_F(DialogsTest, SetupShowsTheStoredSettings) {
  struct Case {
    const char* name;
    std::function<void(ProgrammerSettings&)> change;
    int checkedRadio;
    QString bsl, fet, raw;
  };
  const Case cases[] = {
      {"defaults", [](ProgrammerSettings&) {}, 1036, "COM1", "TIUSB", "LPT1"},
      {"bootstrap loader on COM7", [](ProgrammerSettings& s) { s.adapterType = 2; SetPort(s.bslPort, "COM7"); }, 1031,
       "COM7", "TIUSB", "LPT1"},
      {"FET on its USB port, names in any case",
       [](ProgrammerSettings& s) { s.adapterType = 0; SetPort(s.fetPort, "tiusb"); SetPort(s.bslPort, "com3"); }, 1033,
       "COM3", "TIUSB", "LPT1"},
      {"kind outside the three shows RAW", [](ProgrammerSettings& s) { s.adapterType = 7; }, 1036, "COM1", "TIUSB", "LPT1"},
      {"LPT0 from a command line shows the first entry", [](ProgrammerSettings& s) { SetPort(s.rawPort, "LPT0"); }, 1036,
       "COM1", "TIUSB", "LPT1"},
      {"names the lists lack show the first entry",
       [](ProgrammerSettings& s) {
         SetPort(s.bslPort, "/dev/ttyUSB0");
         SetPort(s.fetPort, "LPT4");
         SetPort(s.rawPort, "sim");
       },
       1036, "COM1", "LPT1", "LPT1"},
      {"a stored beginning selects the first entry it begins", [](ProgrammerSettings& s) { SetPort(s.rawPort, "lpt"); },
       1036, "COM1", "TIUSB", "LPT1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgrammerSettings settings;
    c.change(settings);
    SetupDialog dialog(nullptr, settings);
    for (int radio : {1031, 1033, 1036}) EXPECT_EQ(Find<QRadioButton>(&dialog, radio)->isChecked(), radio == c.checkedRadio);
    EXPECT_EQ(Selected(&dialog, 1030), c.bsl);
    EXPECT_EQ(Selected(&dialog, 1032), c.fet);
    EXPECT_EQ(Selected(&dialog, 1035), c.raw);
  }
}

TEST_F(DialogsTest, SetupListsHoldThePortNamesInOrder) {
  ProgrammerSettings settings;
  SetupDialog dialog(nullptr, settings);
  auto entries = [&](int id) {
    QStringList items;
    auto* list = Find<QComboBox>(&dialog, id);
    EXPECT_FALSE(list->isEditable());
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
  };
  EXPECT_EQ(entries(1030), QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7"}));
  EXPECT_EQ(entries(1032), QStringList({"LPT1", "LPT2", "LPT3", "TIUSB"}));
  EXPECT_EQ(entries(1035), QStringList({"LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7"}));
}

TEST_F(DialogsTest, SetupOkStoresTheControlsAndTheEdgeCasesComeOutAsStored) {
  ProgrammerSettings settings;
  settings.adapterType = 7;
  settings.autoProgramm = kDefaultAutoFlags | JobRead | JobSecure;
  SetPort(settings.rawPort, "LPT0");
  SetPort(settings.bslPort, "/dev/ttyUSB0");
  SetupDialog dialog(nullptr, settings);
  EXPECT_TRUE(Find<QCheckBox>(&dialog, 1037)->isChecked());
  EXPECT_FALSE(Find<QCheckBox>(&dialog, 1044)->isChecked());
  dialog.accept();
  EXPECT_EQ(settings.adapterType, 1u);
  EXPECT_EQ(settings.autoProgramm, kDefaultAutoFlags) << "only the five boxes survive";
  EXPECT_STREQ(settings.rawPort, "LPT1");
  EXPECT_STREQ(settings.bslPort, "COM1");
  EXPECT_STREQ(settings.fetPort, "TIUSB");
}

TEST_F(DialogsTest, SetupOkWritesEveryBox) {
  struct Box {
    int id;
    std::function<bool(const ProgrammerSettings&)> field;
  };
  const Box boxes[] = {
      {1041, [](const ProgrammerSettings& s) { return s.bslPatch; }},
      {1087, [](const ProgrammerSettings& s) { return s.bslInvRst; }},
      {1088, [](const ProgrammerSettings& s) { return s.bslInvTst; }},
      {1089, [](const ProgrammerSettings& s) { return s.bslHispeed; }},
      {1090, [](const ProgrammerSettings& s) { return s.fetApplyVcc; }},
      {1044, [](const ProgrammerSettings& s) { return (s.autoProgramm & JobReloadFile) != 0; }},
      {1037, [](const ProgrammerSettings& s) { return (s.autoProgramm & JobErase) != 0; }},
      {1038, [](const ProgrammerSettings& s) { return (s.autoProgramm & JobBlankCheck) != 0; }},
      {1039, [](const ProgrammerSettings& s) { return (s.autoProgramm & JobProgram) != 0; }},
      {1040, [](const ProgrammerSettings& s) { return (s.autoProgramm & JobVerify) != 0; }},
      {1026, [](const ProgrammerSettings& s) { return !s.oneInstance; }},
      {1043, [](const ProgrammerSettings& s) { return s.autoDetect; }},
      {1042, [](const ProgrammerSettings& s) { return s.gapRemove; }},
      {1025, [](const ProgrammerSettings& s) { return s.eraseInfo; }},
  };
  for (const Box& box : boxes) {
    SCOPED_TRACE(box.id);
    ProgrammerSettings settings;
    const bool before = box.field(settings);
    SetupDialog dialog(nullptr, settings);
    auto* check = Find<QCheckBox>(&dialog, box.id);
    EXPECT_EQ(check->isChecked(), before);
    check->setChecked(!before);
    dialog.accept();
    EXPECT_EQ(box.field(settings), !before);
    // Nothing but that box changed: setting it back gives the defaults again.
    const ProgrammerSettings defaults;
    SetupDialog again(nullptr, settings);
    Find<QCheckBox>(&again, box.id)->setChecked(before);
    again.accept();
    EXPECT_EQ(settings, defaults);
  }
}

TEST_F(DialogsTest, SetupRadioChoosesTheKindAndEnablesOnlyItsControls) {
  ProgrammerSettings settings;
  settings.adapterType = 2;
  settings.bslInvRst = true;
  SetupDialog dialog(nullptr, settings);
  const std::vector<int> bslControls = {1030, 1041, 1087, 1088, 1089};
  const std::vector<int> fetControls = {1032, 1066, 1090};
  const std::vector<int> rawControls = {1035, 1067};
  auto expectEnabled = [&](const std::vector<int>& on) {
    for (const auto* group : {&bslControls, &fetControls, &rawControls}) {
      for (int id : *group) {
        auto* control = dialog.findChild<QWidget*>(QString("id%1").arg(id));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->isEnabled(), group == &on) << "id" << id;
      }
    }
  };
  expectEnabled(bslControls);

  Find<QCheckBox>(&dialog, 1088)->setChecked(true);
  Find<QComboBox>(&dialog, 1030)->setCurrentIndex(4);
  Click(Find<QRadioButton>(&dialog, 1033));
  expectEnabled(fetControls);
  Click(Find<QRadioButton>(&dialog, 1036));
  expectEnabled(rawControls);
  Click(Find<QRadioButton>(&dialog, 1031));
  expectEnabled(bslControls);
  EXPECT_TRUE(Find<QCheckBox>(&dialog, 1087)->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(&dialog, 1088)->isChecked());
  EXPECT_EQ(Selected(&dialog, 1030), "COM5");

  // Disabled controls are stored too.
  Click(Find<QRadioButton>(&dialog, 1033));
  Find<QComboBox>(&dialog, 1032)->setCurrentIndex(3);
  dialog.accept();
  EXPECT_EQ(settings.adapterType, 0u);
  EXPECT_STREQ(settings.fetPort, "TIUSB");
  EXPECT_STREQ(settings.bslPort, "COM5");
  EXPECT_TRUE(settings.bslInvRst);
  EXPECT_TRUE(settings.bslInvTst);
}

TEST_F(DialogsTest, RunSetupAnswersOkAndCancel) {
  ProgrammerSettings settings;
  const ProgrammerSettings before = settings;
  WhenModal([](QWidget* dialog) {
    Find<QRadioButton>(dialog, 1031)->setChecked(true);
    QTest::mouseClick(Find<QPushButton>(dialog, 2), Qt::LeftButton);
  });
  EXPECT_FALSE(RunSetupDialog(nullptr, settings));
  EXPECT_EQ(settings, before);

  WhenModal([](QWidget* dialog) {
    Find<QRadioButton>(dialog, 1031)->setChecked(true);
    QTest::keyClick(dialog, Qt::Key_Escape);
  });
  EXPECT_FALSE(RunSetupDialog(nullptr, settings));
  EXPECT_EQ(settings, before);

  WhenModal([](QWidget* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Setup");
    Find<QRadioButton>(dialog, 1031)->setChecked(true);
    QTest::mouseClick(Find<QPushButton>(dialog, 1), Qt::LeftButton);
  });
  EXPECT_TRUE(RunSetupDialog(nullptr, settings));
  EXPECT_EQ(settings.adapterType, 2u);
}

TEST_F(DialogsTest, FormatDialogPreselectsAndReturnsTheChoice) {
  const std::pair<ImageFormat, int> cases[] = {{ImageFormat::IntelHex, 1028},
                                               {ImageFormat::TiTxt, 1027},
                                               {ImageFormat::Binary, 1029},
                                               {ImageFormat::None, 1029},
                                               {static_cast<ImageFormat>(9), 1029}};
  for (const auto& [preselected, radio] : cases) {
    SCOPED_TRACE(static_cast<int>(preselected));
    FileFormatDialog dialog(nullptr, preselected);
    EXPECT_TRUE(Find<QRadioButton>(&dialog, radio)->isChecked());
  }
  for (const auto& [radio, format] : {std::pair{1027, ImageFormat::TiTxt}, std::pair{1028, ImageFormat::IntelHex},
                                      std::pair{1029, ImageFormat::Binary}}) {
    FileFormatDialog dialog(nullptr, ImageFormat::Binary);
    Click(Find<QRadioButton>(&dialog, radio));
    EXPECT_EQ(dialog.Chosen(), format);
  }
}

TEST_F(DialogsTest, FormatDialogClosesOnlyWithOk) {
  // Opened for Intel HEX and answered with OK alone.
  WhenModal([](QWidget* dialog) { QTest::mouseClick(Find<QPushButton>(dialog, 1), Qt::LeftButton); });
  EXPECT_EQ(AskFileFormat(nullptr, ImageFormat::IntelHex), ImageFormat::IntelHex);

  bool stillOpen = false;
  WhenModal([&stillOpen](QWidget* dialog) {
    EXPECT_TRUE(dialog->windowTitle().isEmpty());
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(dialog->findChildren<QPushButton*>().size(), 1) << "OK only";
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->close();
    stillOpen = dialog->isVisible() && QApplication::activeModalWidget() == dialog;
    Click(Find<QRadioButton>(dialog, 1027));
    QTest::keyClick(Find<QPushButton>(dialog, 1), Qt::Key_Space);
  });
  EXPECT_EQ(AskFileFormat(nullptr, ImageFormat::Binary), ImageFormat::TiTxt);
  EXPECT_TRUE(stillOpen) << "Esc and the close command must leave the question open";
}

TEST_F(DialogsTest, AboutShowsTheVersionAndTheUsagePageFromInsideTheProgram) {
  AboutDialog dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), "About");
  EXPECT_EQ(Find<QLabel>(&dialog, 1065)->text(), "BURNIX v1.5.1022");
  QTextBrowser* page = dialog.Page();
  ASSERT_EQ(page, Find<QTextBrowser>(&dialog, 1090));
  EXPECT_EQ(page->documentTitle(), "BURNIX About");
  const QString text = page->toPlainText();
  for (const char* expected :
       {"BURNIX - FREE MSP430 flash programming utility", "Command line usage:",
        "BURNIX [-pi] [-fet | -raw | -bsl] [-c{port}] [+ebpvr] {file}", "Example:",
        "burnix.exe -pi -raw -c1 +ebpv myfile.txt", "Options:", "-pi", "Protect device info memory", "-c",
        "Select port", "Program Flow Specifiers [+ebpvr]", "Mass Erase", "Blank Check", "Program file {file}",
        "Verify by file {file}", "Read device memory", "Only the specified actions are executed!"}) {
    EXPECT_TRUE(text.contains(expected)) << expected;
  }
  EXPECT_TRUE(text.trimmed().endsWith("Only the specified actions are executed!"));
  EXPECT_FALSE(AboutPageHtml().contains("http", Qt::CaseInsensitive)) << "no web links on the page";

  // The heading as the page styles it.
  QTextCursor cursor(page->document());
  cursor.movePosition(QTextCursor::NextCharacter);
  const QTextCharFormat heading = cursor.charFormat();
  EXPECT_EQ(heading.fontFamilies().toStringList().value(0), "Verdana");
  EXPECT_EQ(heading.font().pixelSize(), 16);
  EXPECT_EQ(heading.fontWeight(), QFont::Bold);
  EXPECT_EQ(heading.foreground().color(), QColor("#CC3333"));

  WhenModal([](QWidget* about) { QTest::mouseClick(Find<QPushButton>(about, 1), Qt::LeftButton); });
  ShowAboutDialog(nullptr);
  WhenModal([](QWidget* about) { QTest::keyClick(about, Qt::Key_Escape); });
  ShowAboutDialog(nullptr);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Every dialog in every language: captions fit, nothing overlaps. The pictures are kept beside the
// programs for a person to look at. A language is one more row.
struct Language {
  const char* name;
  const char* translation;  // empty for the built-in English
  const char* pictureSuffix;
};

class DialogLayoutInLanguage : public DialogsTest, public ::testing::WithParamInterface<Language> {
 protected:
  void SetUp() override {
    if (*GetParam().translation) {
      ASSERT_TRUE(LoadTranslation(GetParam().translation)) << GetParam().translation;
    }
  }
  void TearDown() override { UnloadTranslation(); }

  void Check(QWidget* dialog, const std::string& picture) {
    dialog->show();
    const QStringList faults = FindLayoutFaults(dialog);
    EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
    for (auto* control : dialog->findChildren<QWidget*>()) {
      if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        EXPECT_FALSE(button->text().isEmpty()) << control->objectName().toStdString();
      }
    }
    const fs::path folder = fs::path(BURNIX_BIN_DIR) / "screenshots";
    fs::create_directories(folder);
#if !defined(__SANITIZE_THREAD__)
    // Painting fans out over Qt's own thread pool, which the thread sanitizer cannot see into.
    const fs::path file = folder / (picture + GetParam().pictureSuffix + ".png");
    EXPECT_TRUE(dialog->grab().save(QString::fromStdString(file.string())));
#endif
  }
};

// A machine with a USB cable mapped to COM7 and the simulator to LPT1.
void FurnishMachine(TestMachine& machine) {
  machine.Device("ttyUSB0");
  machine.Device("parport0");
  machine.Uart("ttyS0", 4);
  StorePortMapping("COM7", machine.ById("usb-FTDI_FT232R_USB_UART_A9M5S7TZ-if00-port0", "ttyUSB0"));
  StorePortMapping("LPT1", "sim");
  StorePortMapping("COM2", machine.Path("ttyUSB3"));
}

TEST_P(DialogLayoutInLanguage, SetupIsLaidOutCleanly) {
  FurnishMachine(machine_);
  ProgrammerSettings settings;
  settings.adapterType = 2;
  std::strcpy(settings.bslPort, "COM7");
  SetupDialog dialog(nullptr, settings);
  Check(&dialog, "burnix-setup");
}

TEST_P(DialogLayoutInLanguage, FileFormatIsLaidOutCleanly) {
  FileFormatDialog dialog(nullptr, ImageFormat::IntelHex);
  Check(&dialog, "burnix-format");
}

TEST_P(DialogLayoutInLanguage, PortsIsLaidOutCleanly) {
  FurnishMachine(machine_);
  PortsDialog dialog(nullptr);
  Check(&dialog, "burnix-ports");
}

TEST_P(DialogLayoutInLanguage, SerializationIsLaidOutCleanly) {
  RecordingExchange exchange;
  JobRunner runner(&exchange);
  SerializationDialog serialization(runner, exchange);
  serialization.Open(nullptr);
  // Both error labels shown.
  Find<QLineEdit>(serialization.Window(), IdSerialAddress)->setText("0x");
  Find<QLineEdit>(serialization.Window(), IdSerialText)->setText("xyz");
  Check(serialization.Window(), "burnix-serialization");
}

TEST_P(DialogLayoutInLanguage, AboutIsLaidOutCleanly) {
  AboutDialog dialog(nullptr);
  Check(&dialog, "burnix-about");
}

INSTANTIATE_TEST_SUITE_P(Languages, DialogLayoutInLanguage, ::testing::Values(Language{"English", "", ""}, Language{"Russian", "burnix_ru", "-ru"}),
                         [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.name); });

}  // namespace
