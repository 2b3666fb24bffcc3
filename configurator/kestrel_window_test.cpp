#include "configurator/kestrel_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QAbstractItemView>
#include <QRegularExpression>
#include <chrono>
#include <csignal>
#include <list>
#include <map>
#include <sstream>
#include <cstdlib>
#include <thread>

#include "configurator/help_window.h"
#include "configurator/test_support.h"

namespace kestrel {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;
namespace fs = std::filesystem;

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "kestrel_window_tests";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { application_.reset(); }

 private:
  std::unique_ptr<QApplication> application_;
};
const auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Restores an environment variable when the test ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class WindowTest : public ::testing::Test {
 protected:
  // The window's texts are Russian under a Russian locale; most tests read them.
  test::ScopedLanguage russian{Language::Russian};
  void SetUp() override {
    InputFileName.clear();
    OutputFileName.clear();
    WriteFile(firmware, ReadFile(test::SampleImagePath()));
    form = std::make_unique<TForm1>();
    form->ShowMessage = [this](const QString& text) { messages << text; };
    form->ChooseOpenFile = [this] { return QString::fromStdString(openChoice); };
    form->ChooseSaveFile = [this](const QString& preset) {
      savePreset = preset;
      return QString::fromStdString(saveChoice);
    };
    form->show();
  }

  void Open(const std::string& path) {
    openChoice = path;
    form->Button2->click();
  }
  void SetFirmwareVersion(const std::string& file, unsigned version) {
    const RecordWrite write{FirmwareVersionOffset, {std::uint8_t(version), std::uint8_t(version >> 8)}};
    ASSERT_TRUE(ApplyWrites(file, std::span(&write, 1)).Ok());
  }
  // Picks an entry from the list as a person does, through the open drop-down.
  static void Choose(QComboBox* combo, int entry) {
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    view->setCurrentIndex(view->model()->index(entry, 0));
    QTest::keyClick(view, Qt::Key_Return);
  }
  SettingsBlock LoadedFrom(const std::string& file) {
    const std::string saved = InputFileName;
    InputFileName = file;
    SettingsBlock block;
    EXPECT_TRUE(LoadSettings(block).Ok()) << file;
    InputFileName = saved;
    return block;
  }

  ScratchDir dir;
  const std::string firmware = dir / "tracker.t43";
  std::unique_ptr<TForm1> form;
  QStringList messages;
  std::string openChoice;
  std::string saveChoice;
  QString savePreset;
};

struct ControlRow {
  const char* name;
  const char* caption;  // text, title or nothing
  const char* hint;
};

TEST_F(WindowTest, EveryControlHasItsNameCaptionAndHint) {
  const ControlRow rows[] = {
      {"Button2", "File", "Открыть файл прошивки"},
      {"CSpinEdit1", nullptr, "Электронный номер прибора"},
      {"GroupBox5", "Periods", ""},
      {"ComboBox4", nullptr, "Период отправки координат в нормальном режиме"},
      {"CheckBox19", "Angle", "Разрешить формирование внеочередной посылки при повороте более чем на 15 град"},
      {"ComboBox1", nullptr, "Период отправки координат в режиме парковки"},
      {"ComboBox3", nullptr, "Период отправки координат в режиме тревоги"},
      {"Button4", "?", ""},
      {"GroupBox1", "GPRS settings", ""},
      {"ComboBox2", nullptr, "Выберите оператора"},
      {"Edit3", nullptr, "Адрес точки доступа GPRS"},
      {"Edit4", nullptr, "Имя пользователя для доступа к GPRS"},
      {"Edit5", nullptr, "Пароль для доступа к GPRS"},
      {"Edit6", nullptr, "IP адрес сервера сбора данных"},
      {"Edit2", nullptr, "IP порт сервера сбора данных"},
      {"Edit9", nullptr, "Резервный IP адрес"},
      {"Edit10", nullptr, "IP порт резервного сервера сбора данных"},
      {"GroupBox4", "Phone settings", ""},
      {"Edit1", nullptr, "PIN код SIM-карты"},
      {"Edit7", nullptr, "Телефонный номер на первой кнопке прибора"},
      {"Edit8", nullptr, "Телефонный номер на второй кнопке прибора"},
      {"CheckBox11", "Recive control SMS ", "Разрешает приём управляющих СМС только с заданного номера"},
      {"Edit11", nullptr, "Номер с которого принимаются управляющие СМС"},
      {"GroupBox3", "Options", ""},
      {"CheckBox2", "Autoanswer", "Автоподнятие трубки"},
      {"CheckBox3", "Autonomous mode", "Разрешить работу от встроенного аккумулятора"},
      {"CheckBox4", "Deep sleep mode", "Режим экономии энергии"},
      {"CheckBox5", "Buttons", "Разрешить работу кнопок на приборе"},
      {"CheckBox6", "ExtPow->Ain0", "Включает запись в поле Ain0 значения напряжения питания"},
      {"CheckBox7", "GPRS interruption", "Разрыв GPRS сессии после передачи 1 кБ "},
      {"CheckBox13", "Call to owner if moved", "Звонить на номер владельца  при движении в режиме охраны"},
      {"CheckBox12", "Auto switch to security mode", "Автоматическое включение режима охраны после 5 мин стоянки"},
      {"GroupBox2", "Ain Extra Options", "Опции аналгововых входов"},
      {"CheckBox15", "Ain0 SMS", "Посылать СМС при срабатывании Ain0"},
      {"CheckBox1", "Ain0 -> Engine", "Включает/выключает режим парковки"},
      {"Edit17", nullptr, "Текст СМС ( до 30 символов)"},
      {"CheckBox16", "Ain1 SMS", "Посылать СМС при срабатывании Ain1"},
      {"CheckBox8", "Ain1-> Door/Fuel", "Концевик/датчик топлива"},
      {"Edit13", nullptr, "Текст СМС ( до 30 символов)"},
      {"CheckBox17", "Ain2 SMS", "Посылать СМС при срабатывании Ain2"},
      {"CheckBox9", "Ain2 -> Alarm", "Переключает на Alarm период"},
      {"Edit14", nullptr, "Текст СМС ( до 30 символов)"},
      {"CheckBox18", "Ain3 SMS", "Посылать СМС при срабатывании Ain3"},
      {"CheckBox10", "Ain3 -> SOS", "Кнопка SOS"},
      {"Edit15", nullptr, "Текст СМС ( до 30 символов)"},
      {"CheckBox14", "Accel SMS", "Посылать СМС при срабатывании  датчика движения"},
      {"Edit16", nullptr, "Текст СМС ( до 30 символов)"},
      {"RadioGroup1", "Port", "Порт программатора"},
      {"RadioButton1", "LPT1", "Порт программатора"},
      {"RadioButton2", "USB->COM7", "Порт программатора"},
      {"Button3", "Save", "Сохранить настройки"},
      {"Button1", "Program", "Программировать прибор"},
  };
  for (const ControlRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto* widget = form->findChild<QWidget*>(row.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->toolTip(), QString(row.hint));
    if (!row.caption) continue;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      EXPECT_EQ(button->text(), row.caption);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
      EXPECT_EQ(group->title(), row.caption);
    } else {
      ADD_FAILURE() << "no caption";
    }
  }

  EXPECT_EQ(form->windowTitle(), "Geo 04/06 programmer v10.00");
  EXPECT_EQ(form->size(), QSize(721, 402));
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_FALSE(form->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(form->CSpinEdit1->minimum(), 1);
  EXPECT_EQ(form->CSpinEdit1->maximum(), 65000);
  EXPECT_EQ(form->CSpinEdit1->value(), 1);
  EXPECT_EQ(form->ComboBox4->currentIndex(), -1);
  EXPECT_EQ(form->ComboBox4->currentText(), "5 sec");
  EXPECT_EQ(form->ComboBox4->count(), 9);
  EXPECT_EQ(form->ComboBox1->currentIndex(), -1);
  EXPECT_EQ(form->ComboBox1->currentText(), "NONE");
  EXPECT_EQ(form->ComboBox1->itemText(7), "6 hours");
  EXPECT_EQ(form->ComboBox3->currentIndex(), 0);
  EXPECT_EQ(form->ComboBox3->itemText(4), "60 sec");
  EXPECT_EQ(form->ComboBox2->itemText(0), "");
  EXPECT_EQ(form->ComboBox2->itemText(3), "MEGAFON");
  EXPECT_EQ(form->Edit11->text(), "NONE");
  EXPECT_EQ(form->Edit5->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(form->Edit1->maxLength(), 4);
  EXPECT_EQ(form->Edit16->maxLength(), 30);
  EXPECT_TRUE(form->RadioButton2->isChecked());
  EXPECT_FALSE(form->Button3->isEnabled());
  EXPECT_FALSE(form->Button1->isEnabled());
  EXPECT_EQ(form->Button2->font().pixelSize(), 19);
  EXPECT_TRUE(form->Button2->font().bold());
  EXPECT_TRUE(form->Button4->font().bold());
  EXPECT_EQ(form->Button1->font().pixelSize(), 19);
  EXPECT_EQ(form->CheckBox7->palette().color(QPalette::WindowText), QColor(Qt::red));
}

TEST_F(WindowTest, OpeningShowsTheRecordAndEnablesSaveAndProgram) {
  Open(firmware);
  EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
  EXPECT_EQ(form->windowTitle().toStdString(), "Geo 04/06 programmer v10.00 - " + firmware + "  Ver:v10.41");
  EXPECT_TRUE(form->Button3->isEnabled());
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_EQ(form->ComboBox4->currentText(), "1 min");
  EXPECT_EQ(form->ComboBox1->currentText(), "10 min");
  EXPECT_EQ(form->ComboBox3->currentText(), "10 sec");
  EXPECT_EQ(form->Edit6->text(), "192.0.2.10");
  EXPECT_EQ(form->Edit10->text(), "7001");
  EXPECT_EQ(form->Edit1->text(), "0000");
  EXPECT_TRUE(form->CheckBox19->isChecked());
  EXPECT_TRUE(form->CheckBox1->isChecked());
  EXPECT_FALSE(form->CheckBox11->isChecked());
  EXPECT_EQ(form->Edit16->text(), "Motion detected");
  EXPECT_EQ(form->ReadControls(), LoadedFrom(firmware)) << "the controls hold exactly the record";
}

TEST_F(WindowTest, OpeningResetsTheOperatorToItsEmptyEntry) {
  Choose(form->ComboBox2, 1);
  EXPECT_EQ(form->Edit3->text(), "internet.mts.ru");
  Open(firmware);
  EXPECT_EQ(form->ComboBox2->currentIndex(), 0);
  EXPECT_EQ(form->Edit3->text(), "internet") << "the file's APN, not the preset";
}

TEST_F(WindowTest, OldFirmwareIsRefusedAndEnablesNothing) {
  SetFirmwareVersion(firmware, 999);
  Open(firmware);
  EXPECT_EQ(messages, QStringList{"Ошибка: Поддерживается прошивка только 1000 и старше"});
  EXPECT_FALSE(form->Button3->isEnabled());
  EXPECT_FALSE(form->Button1->isEnabled());
  EXPECT_EQ(form->windowTitle(), "Geo 04/06 programmer v10.00");
  EXPECT_EQ(form->Edit3->text(), "");
  EXPECT_EQ(InputFileName, "");
}

TEST_F(WindowTest, ARefusedLaterFileLeavesTheEarlierOneInUse) {
  Open(firmware);
  const std::string old = dir / "old.t43";
  WriteFile(old, ReadFile(firmware));
  SetFirmwareVersion(old, 999);
  Open(old);
  Open(dir / "missing.t43");
  EXPECT_EQ(messages, (QStringList{"Ошибка: Поддерживается прошивка только 1000 и старше",
                                   QString::fromStdString("Ошибка: Файл \"" + dir / "missing.t43" + "\" не существует")}));
  EXPECT_TRUE(form->Button3->isEnabled());
  EXPECT_EQ(InputFileName, firmware);
  EXPECT_EQ(form->Edit6->text(), "192.0.2.10");

  saveChoice = dir / "copy.t43";
  form->Button3->click();
  EXPECT_EQ(LoadedFrom(saveChoice), LoadedFrom(firmware));
}

TEST_F(WindowTest, OperatorPresetsFillTheGprsFields) {
  struct Preset {
    int entry;
    const char *apn, *user, *password;
  } presets[] = {
      {1, "internet.mts.ru", "qzv", "qzv"},
      {2, "internet.beeline.ru", "kworlap", "kworlap"},
      {3, "internet", "prunt", "prunt"},
  };
  for (const Preset& preset : presets) {
    Choose(form->ComboBox2, preset.entry);
    EXPECT_EQ(form->Edit3->text(), preset.apn);
    EXPECT_EQ(form->Edit4->text(), preset.user);
    EXPECT_EQ(form->Edit5->text(), preset.password);
  }
  form->Edit3->setText("my.apn");
  Choose(form->ComboBox2, 0);
  EXPECT_EQ(form->Edit3->text(), "my.apn");
  EXPECT_EQ(form->Edit4->text(), "prunt");

  // Choosing the operator that is already shown fills its preset in again over an edited field.
  Choose(form->ComboBox2, 3);
  form->Edit3->setText("my.apn");
  Choose(form->ComboBox2, 3);
  EXPECT_EQ(form->Edit3->text(), "internet");
}

TEST_F(WindowTest, EngineInputSelectsTenMinutesParkingOnlyFromNone) {
  Open(firmware);
  struct Case {
    int parking;
    bool checkedBefore;
    int parkingAfter;
  } cases[] = {
      {0, false, 2},  // NONE becomes 10 min
      {5, false, 5},  // 1 hour stays
      {0, true, 0},   // clearing the box changes nothing
  };
  for (const Case& c : cases) {
    form->ComboBox1->setCurrentIndex(c.parking);
    form->CheckBox1->setChecked(c.checkedBefore);
    form->CheckBox1->click();
    EXPECT_EQ(form->ComboBox1->currentIndex(), c.parkingAfter) << c.parking;
  }
}

TEST_F(WindowTest, SavingUnderTheSameNamePatchesInPlaceAndElsewhereCopies) {
  Open(firmware);
  const std::string original = ReadFile(firmware);
  form->CSpinEdit1->setValue(77);

  saveChoice = "";  // cancelled
  form->Button3->click();
  EXPECT_EQ(savePreset.toStdString(), firmware);
  EXPECT_EQ(ReadFile(firmware), original);

  saveChoice = dir / "copy.t43";
  form->Button3->click();
  EXPECT_EQ(LoadedFrom(saveChoice).UnitNumber, "77");
  EXPECT_EQ(ReadFile(firmware), original);

  saveChoice = firmware;
  form->Button3->click();
  EXPECT_EQ(LoadedFrom(firmware).UnitNumber, "77");
  EXPECT_EQ(ReadFile(firmware).size(), original.size());
  EXPECT_EQ(dir.Names().size(), 2u);
  EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
}

TEST_F(WindowTest, APeriodTypedOutsideItsListKeepsTheStoredValue) {
  Open(firmware);
  form->ComboBox4->setCurrentIndex(5);
  form->ComboBox4->setEditText("7 min");  // typed over "2 min": no entry of the table
  form->ComboBox3->setCurrentIndex(4);
  saveChoice = dir / "copy.t43";
  form->Button3->click();
  RecordBytes record{};
  ASSERT_TRUE(ReadRecord(saveChoice, record).Ok());
  EXPECT_EQ(record[BasePeriodOffset] | record[BasePeriodOffset + 1] << 8, 60);
  EXPECT_EQ(record[AlarmPeriodOffset], 60);
}

// A slot may hold 31 characters, one more than can be typed: it is shown whole and refused when
// stored, never cut short behind the technician's back.
TEST_F(WindowTest, AnSmsTextLongerThanTheWindowAllowsIsShownWholeAndRefused) {
  const RecordWrite slot{SmsTextsOffset + 2 * SmsTextWidth, std::vector<std::uint8_t>(31, 'B')};
  ASSERT_TRUE(ApplyWrites(firmware, std::span(&slot, 1)).Ok());
  Open(firmware);
  EXPECT_EQ(form->Edit14->text(), QString(31, 'B'));
  const std::string original = ReadFile(firmware);
  saveChoice = firmware;
  form->Button3->click();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains("Ain2 SMS")) << messages[0].toStdString();
  EXPECT_EQ(ReadFile(firmware), original);

  // The next file brings the usual limit back.
  WriteFile(firmware, ReadFile(test::SampleImagePath()));
  Open(firmware);
  EXPECT_EQ(form->Edit14->maxLength(), 30);
}

// The programmer is a stand-in on PATH named as the real one; it records how it was started.
class ProgramTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    fs::create_directories(dir.path() / "bin");
    fs::create_directories(dir.path() / "work");
    fs::copy_file(fs::path(BURNIX_BIN_DIR) / "kestrel_stand_in_programmer", dir.path() / "bin" / "burnix.exe");
    const char* path = std::getenv("PATH");
    pathEnv.emplace("PATH", (dir / "bin") + ":" + (path ? path : ""));
    recordEnv.emplace("KESTREL_STAND_IN_RECORD", record);
    previous = fs::current_path();
    fs::current_path(dir.path() / "work");
    form->LaunchProgrammer = [this](const std::vector<std::string>& commandLine) {
      ++launches;
      return StartProgrammer(commandLine);
    };
  }
  void TearDown() override { fs::current_path(previous); }

  // What the stand-in wrote, once it has run; five seconds at most.
  std::string Recorded() {
    for (int i = 0; i < 500 && !fs::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string text = ReadFile(record);
    fs::remove(record);
    return text;
  }

  const std::string record = dir / "record.txt";
  std::optional<ScopedEnv> pathEnv, recordEnv;
  fs::path previous;
  int launches = 0;
};

TEST_F(ProgramTest, StartsTheProgrammerWithTheCommandLineOfThePort) {
  Open(firmware);
  form->CSpinEdit1->setValue(4242);
  const std::string work = (dir.path() / "work").string();

  form->Button1->click();
  EXPECT_EQ(Recorded(), "burnix.exe\n-bsl\n-c8\n+ebpv\nbb-out.txt\ncwd " + work + "\n");
  EXPECT_EQ(LoadedFrom(work + "/bb-out.txt").UnitNumber, "4242");

  form->RadioButton1->setChecked(true);
  form->Button1->click();
  EXPECT_EQ(Recorded(), "burnix.exe\n-raw\n-c1\n+ebpv\nbb-out.txt\ncwd " + work + "\n");
  EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
  EXPECT_EQ(OutputFileName, "bb-out.txt");
}

TEST_F(ProgramTest, RefusedValuesWriteNothingAndStartNothing) {
  Open(firmware);
  struct Case {
    QLineEdit* edit;
    const char* text;
    const char* field;
  } cases[] = {
      {form->Edit2, "7x", "Port1"},
      {form->Edit10, "99999", "Port2"},
      {form->Edit6, "10.0.0", "IP1"},
      {form->Edit3, "an.apn.name.that.is.far.too.long", "APN"},
  };
  for (const Case& c : cases) {
    const QString before = c.edit->text();
    c.edit->setText(c.text);
    messages.clear();
    form->Button1->click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(c.field) && messages[0].contains(c.text)) << messages[0].toStdString();
    EXPECT_FALSE(fs::exists("bb-out.txt"));

    saveChoice = firmware;
    const std::string original = ReadFile(firmware);
    form->Button3->click();
    EXPECT_EQ(ReadFile(firmware), original);
    c.edit->setText(before);
  }
  EXPECT_EQ(launches, 0);
}

TEST_F(ProgramTest, TellsWhenTheProgrammerCannotBeStarted) {
  Open(firmware);
  form->LaunchProgrammer = [](const std::vector<std::string>&) {
    return TextResult::Fail("Не удалось запустить программу Burnix");
  };
  form->Button1->click();
  EXPECT_EQ(messages, QStringList{"Не удалось запустить программу Burnix"});
  EXPECT_TRUE(fs::exists("bb-out.txt")) << "the copy stays for a later try";
}

TEST_F(WindowTest, HelpIsShownBesideTheWindowAndHiddenByItsCloseBox) {
  TForm2* help = form->HelpWindow();
  ASSERT_NE(help, nullptr);
  EXPECT_FALSE(help->isVisible());
  form->Button4->click();
  EXPECT_TRUE(help->isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(help->windowTitle(), "Помощь");
  EXPECT_EQ(help->size(), QSize(499, 434));
  EXPECT_TRUE(help->Memo1->isReadOnly());
  EXPECT_EQ(help->Memo1->font().pixelSize(), 13);
  EXPECT_EQ(help->Memo1->palette().color(QPalette::Base), QColor(0xA6, 0xCA, 0xF0));
  const QString text = help->Memo1->toPlainText();
  EXPECT_GE(text.count('\n'), 110);
  for (const char* topic : {"\"File\"", "\"Unit#\"", "\"Periods\"", "\"Ain Extra Options\"", "\"GPRS settings\"",
                            "\"Phone settings\"", "\"Options\"", "\"Save\"", "\"Port\"", "\"Program\"", "PUK",
                            // Ain1 watches a door, the body or the bonnet; cutting GPRS sessions pays
                            // only where short sessions are not billed.
                            "двери, кузова или капота", "не тарифицирует короткие сессии"}) {
    EXPECT_TRUE(text.contains(topic)) << topic;
  }

  help->close();
  EXPECT_FALSE(help->isVisible());
  EXPECT_EQ(form->HelpWindow(), help) << "closing only hides it";
  form->Button4->click();
  EXPECT_TRUE(help->isVisible());
}

TEST_F(WindowTest, ClosingTheMainWindowEndsTheProgramEvenWithHelpOpen) {
  bool timedOut = false;
  QTimer::singleShot(0, [&] {
    form->Button4->click();
    form->close();
  });
  QTimer guard;  // ends the loop if closing did not
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    timedOut = true;
    QCoreApplication::exit(1);
  });
  guard.start(5000);
  QCoreApplication::exec();
  EXPECT_FALSE(timedOut);
  EXPECT_TRUE(form->HelpWindow()->isHidden());
}

// Captions must fit their controls, and no two controls of one parent may overlap. The pictures are
// kept beside the programs for a person to look at.
void CheckLayout(QWidget* window, const std::string& picture) {
  window->show();
  QList<QWidget*> parents = window->findChildren<QWidget*>();
  parents << window;
  for (QWidget* parent : parents) {
    QList<QWidget*> children;
    for (QObject* object : parent->children()) {
      auto* child = qobject_cast<QWidget*>(object);
      if (child && !child->isWindow() && !child->isHidden()) children << child;
    }
    for (int i = 0; i < children.size(); ++i) {
      QWidget* a = children[i];
      const QString name = a->objectName().isEmpty() ? a->metaObject()->className() : a->objectName();
      SCOPED_TRACE(name.toStdString());
      if (parent != window && !qobject_cast<QGroupBox*>(parent)) continue;  // inside composite widgets
      EXPECT_TRUE(parent->rect().contains(a->geometry())) << "sticks out of its parent";
      if (auto* button = qobject_cast<QPushButton*>(a)) {
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 12, button->width()) << "caption clipped";
        EXPECT_LE(button->fontMetrics().height() + 8, button->height()) << "caption clipped";
      } else if (qobject_cast<QAbstractButton*>(a) || qobject_cast<QLabel*>(a)) {
        EXPECT_LE(a->sizeHint().width(), a->width()) << "caption clipped";
        EXPECT_LE(a->sizeHint().height(), a->height() + 2) << "caption clipped";
      }
      if (auto* group = qobject_cast<QGroupBox*>(a)) {
        EXPECT_LT(group->fontMetrics().horizontalAdvance(group->title()) + 16, group->width());
      }
      for (int j = i + 1; j < children.size(); ++j) {
        EXPECT_FALSE(a->geometry().intersects(children[j]->geometry()))
            << "overlaps " << children[j]->objectName().toStdString();
      }
    }
  }
  const fs::path folder = fs::path(BURNIX_BIN_DIR) / "screenshots";
  fs::create_directories(folder);
#if !defined(__SANITIZE_THREAD__)
  // Painting fans out over Qt's own thread pool, which the thread sanitizer cannot see into.
  EXPECT_TRUE(window->grab().save(QString::fromStdString((folder / picture).string())));
#endif
}

TEST_F(WindowTest, BothWindowsAreLaidOutCleanly) {
  Open(firmware);
  form->Edit17->setText("Зажигание включено, Ain0");
  CheckLayout(form.get(), "kestrel-window.png");
  form->Button4->click();
  CheckLayout(form->HelpWindow(), "kestrel-help.png");
}

// Under any other locale every tooltip, message and the help speak English; the captions are the
// same in both languages.
TEST_F(WindowTest, EnglishWindowsAreCompleteAndLaidOutCleanly) {
  test::ScopedLanguage english{Language::English};
  TForm1 window;
  QStringList shown;
  window.ShowMessage = [&](const QString& text) { shown << text; };
  const QRegularExpression cyrillic("[\\x{0400}-\\x{04FF}]");
  QList<QWidget*> widgets = window.findChildren<QWidget*>();
  widgets << window.HelpWindow();
  for (QWidget* widget : widgets) {
    EXPECT_FALSE(widget->toolTip().contains(cyrillic)) << widget->objectName().toStdString();
    EXPECT_FALSE(widget->windowTitle().contains(cyrillic)) << widget->objectName().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      EXPECT_FALSE(button->text().contains(cyrillic));
    }
    if (auto* group = qobject_cast<QGroupBox*>(widget)) {
      EXPECT_FALSE(group->title().contains(cyrillic));
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      EXPECT_FALSE(label->text().contains(cyrillic));
    }
  }
  EXPECT_EQ(window.Button2->toolTip(), "Open a firmware file");
  EXPECT_EQ(window.HelpWindow()->windowTitle(), "Help");
  const QString help = window.HelpWindow()->Memo1->toPlainText();
  EXPECT_FALSE(help.contains(cyrillic));
  EXPECT_EQ(help.count('\n'), QString::fromUtf8(HelpText()).count('\n'));
  {
    test::ScopedLanguage russian{Language::Russian};
    EXPECT_EQ(help.count('\n'), QString::fromUtf8(HelpText()).count('\n')) << "the translation keeps every line";
  }
  for (const char* topic : {"\"File\"", "\"Unit#\"", "\"Periods\"", "\"Ain Extra Options\"", "\"GPRS settings\"",
                            "\"Phone settings\"", "\"Options\"", "\"Save\"", "\"Port\"", "\"Program\"", "PUK"}) {
    EXPECT_TRUE(help.contains(topic)) << topic;
  }

  window.OpenFile(QString::fromStdString(dir / "missing.t43"));
  EXPECT_EQ(shown, QStringList{QString::fromStdString("Error: The file \"" + dir / "missing.t43" + "\" does not exist")});
  EXPECT_FALSE(window.Button1->isEnabled());

  window.OpenFile(QString::fromStdString(firmware));
  window.Edit17->setText("Ignition on, Ain0");
  CheckLayout(&window, "kestrel-window-en.png");
  window.Button4->click();
  CheckLayout(window.HelpWindow(), "kestrel-help-en.png");
}

// `kestrel FILE` starts with the file open, as "File" leaves it.
TEST_F(WindowTest, AFileNamedOnStartingIsOpenedAsFileOpensIt) {
  form->OpenFile(QString::fromStdString(firmware));
  EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
  EXPECT_EQ(InputFileName, firmware);
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_TRUE(form->Button3->isEnabled());
  EXPECT_TRUE(form->windowTitle().contains(QString::fromStdString(firmware)));
  EXPECT_EQ(form->Edit3->text(), "internet");

  form->OpenFile(QString::fromStdString(dir.path().string()));
  EXPECT_EQ(messages, QStringList{QString::fromStdString("Ошибка: \"" + dir.path().string() + "\" не обычный файл")});
  EXPECT_EQ(InputFileName, firmware) << "a refused file never replaces the open one";
}

// The bytes of a TI-TXT file by address.
std::map<unsigned, unsigned> TiTxtBytes(const std::string& text) {
  std::map<unsigned, unsigned> bytes;
  std::istringstream in(text);
  std::string word;
  unsigned address = 0;
  while (in >> word) {
    if (word == "q" || word == "Q") break;
    if (word[0] == '@') {
      address = std::stoul(word.substr(1), nullptr, 16);
    } else {
      bytes[address++] = std::stoul(word, nullptr, 16);
    }
  }
  return bytes;
}

// "Program" with the real programmer: burnix.exe on PATH is a small script that runs the built
// burnix with exactly its arguments and notes its process id and exit code. The simulated device
// keeps its flash in a file, which is what the test checks.
class ProgramEndToEndTest : public WindowTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    if (!fs::exists(burnix) || !fs::exists(burnixc)) GTEST_SKIP() << "burnix is not built";
    WindowTest::SetUp();
    fs::create_directories(dir.path() / "bin");
    fs::create_directories(dir.path() / "work");
    fs::create_directory(dir.path() / "run");
    fs::permissions(dir.path() / "run", fs::perms::owner_all);
    WriteFile(dir / "bin/burnix.exe",
              "#!/bin/sh\n\"" + burnix + "\" \"$@\" &\nchild=$!\necho \"pid $child\" >> \"" + record +
                  "\"\nwait $child\necho \"exit $?\" >> \"" + record + "\"\n");
    fs::permissions(dir / "bin/burnix.exe", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    env.emplace_back("PATH", (dir / "bin") + ":" + (path ? path : ""));
    env.emplace_back("XDG_CONFIG_HOME", dir / "config");
    env.emplace_back("XDG_RUNTIME_DIR", dir / "run");
    env.emplace_back("MSP430_SIM_STATE", device);
    env.emplace_back("QT_QPA_PLATFORM", "offscreen");
    previous = fs::current_path();
    fs::current_path(dir.path() / "work");
  }
  void TearDown() override {
    // A window a failed test left open must not outlive it.
    for (int pid : Noted("pid")) ::kill(pid, SIGTERM);
    if (!previous.empty()) fs::current_path(previous);
  }

  // Lines of the script's notes that start with what.
  std::vector<int> Noted(const std::string& what) {
    std::vector<int> values;
    std::istringstream in(fs::exists(record) ? ReadFile(record) : std::string());
    std::string word;
    int value = 0;
    while (in >> word >> value)
      if (word == what) values.push_back(value);
    return values;
  }

  // True once the device holds every byte of the copy the configurator wrote.
  bool DeviceHoldsTheCopy() {
    if (!fs::exists(device)) return false;
    const auto flash = TiTxtBytes(ReadFile(device));
    for (const auto& [address, byte] : TiTxtBytes(ReadFile(dir / "work/bb-out.txt"))) {
      // Erased cells may be left out of the device's file.
      auto it = flash.find(address);
      if ((it == flash.end() ? 0xFFu : it->second) != byte) return false;
    }
    return true;
  }

  const std::string burnix = std::string(BURNIX_BIN_DIR) + "/burnix";
  const std::string burnixc = std::string(BURNIX_BIN_DIR) + "/burnixc";
  const std::string record = dir / "record.txt";
  const std::string device = dir / "device.txt";
  std::list<ScopedEnv> env;  // a list: an entry must never be copied, its copy would restore
  fs::path previous;
};

TEST_P(ProgramEndToEndTest, SecondPressReachesTheOpenWindowWhichFlashesTheNextUnit) {
  const std::string port = GetParam();
  ASSERT_EQ(std::system(("\"" + burnixc + "\" --map-port " + port + "=sim >/dev/null").c_str()), 0);
  (port == "LPT1" ? form->RadioButton1 : form->RadioButton2)->setChecked(true);
  Open(firmware);

  form->CSpinEdit1->setValue(1111);
  form->Button1->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Noted("pid").empty() && DeviceHoldsTheCopy(); }, 20000))
      << (fs::exists(record) ? ReadFile(record) : "no record") << (fs::exists(device) ? "" : ", no device file");
  ASSERT_EQ(LoadedFrom(dir / "work/bb-out.txt").UnitNumber, "1111");
  EXPECT_TRUE(Noted("exit").empty()) << "the window stays open after its job";

  form->CSpinEdit1->setValue(2222);
  form->Button1->click();
  // The second start hands its line over and ends with 0; the first one flashes the new copy.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Noted("exit").empty(); }, 10000));
  EXPECT_EQ(Noted("exit"), std::vector<int>{0});
  ASSERT_EQ(LoadedFrom(dir / "work/bb-out.txt").UnitNumber, "2222");
  EXPECT_TRUE(QTest::qWaitFor([&] { return DeviceHoldsTheCopy(); }, 20000));

  // Asked to end, the first window closes as the user closes it.
  ASSERT_EQ(::kill(Noted("pid").front(), SIGTERM), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Noted("exit").size() == 2; }, 10000));
  EXPECT_EQ(Noted("exit"), (std::vector<int>{0, 2}));
  EXPECT_EQ(Noted("pid").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Ports, ProgramEndToEndTest, ::testing::Values("COM7", "LPT1"));

}  // namespace
}  // namespace kestrel
