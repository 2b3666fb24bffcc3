#include "configurator/kestrel_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <algorithm>

#include "configurator/help_window.h"
#include "configurator/message_language.h"

namespace kestrel {

namespace {

// The tooltip, caption or message in the configurator's language.
QString Tr(const char* russian, const char* english) { return QString::fromStdString(Say(russian, english)); }

QString FirmwareFilter() { return Tr("Прошивка MSP430 (*.t43)", "MSP430 firmware (*.t43)"); }
constexpr int EditHeight = 22;
constexpr int BoxHeight = 17;

// The form's font: the designer's small sans serif, or the closest narrow face this system has.
QFont FormFont(int pixels, bool bold = false) {
  QFont font;
  font.setFamilies({"MS Sans Serif", "DejaVu Sans Condensed", "DejaVu Sans"});
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

template <typename Widget>
Widget* Make(QWidget* parent, const char* name, int x, int y, int w, int h, const QString& hint = {}) {
  auto* widget = new Widget(parent);
  widget->setObjectName(name);
  widget->setGeometry(x, y, w, h);
  if (!hint.isEmpty()) widget->setToolTip(hint);
  return widget;
}

// A caption left of its control, centred on the control's line.
QLabel* Label(QWidget* parent, const QString& text, int x, int y, int w, QWidget* buddy) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(x, y + 3, w, EditHeight - 6);
  label->setBuddy(buddy);
  return label;
}

QLineEdit* Edit(QWidget* parent, const char* name, int x, int y, int w, const QString& hint) {
  return Make<QLineEdit>(parent, name, x, y, w, EditHeight, hint);
}

QCheckBox* Check(QWidget* parent, const char* name, const QString& caption, int x, int y, int w,
                 const QString& hint, int h = BoxHeight) {
  auto* box = Make<QCheckBox>(parent, name, x, y, w, h, hint);
  box->setText(caption);
  return box;
}

// A list that also takes typed text; a typed text never adds an entry.
QComboBox* List(QWidget* parent, const char* name, int x, int y, int w, const QStringList& items,
                const QString& hint) {
  auto* combo = Make<QComboBox>(parent, name, x, y, w, EditHeight, hint);
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->addItems(items);
  return combo;
}

// Shows `text` with no entry selected.
void Unselect(QComboBox* combo, const QString& text) {
  combo->setCurrentIndex(-1);
  combo->setEditText(text);
}

// The selected entry: the current one while the edit still shows its text. Typing into the edit
// drops the selection, as a typed period names no entry of the table.
std::optional<int> Selection(const QComboBox* combo) {
  const int index = combo->currentIndex();
  if (index >= 0 && combo->currentText() == combo->itemText(index)) return index;
  return std::nullopt;
}

void Select(QComboBox* combo, const std::optional<int>& entry) {
  if (entry) combo->setCurrentIndex(*entry);
}

template <std::size_t N>
QStringList Entries(const std::array<PeriodEntry, N>& table) {
  QStringList items;
  for (const PeriodEntry& entry : table) items << entry.Text;
  return items;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption, int x, int y, int w,
                    int h, bool bold, const QString& hint = {}) {
  auto* button = Make<QPushButton>(parent, name, x, y, w, h, hint);
  button->setText(caption);
  button->setFont(FormFont(19, bold));
  return button;
}

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }

void SetText(QLineEdit* edit, const std::string& text) { edit->setText(QString::fromStdString(text)); }

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName("Form1");
  setWindowTitle(MainCaption);
  setFont(FormFont(11));
  setFixedSize(721, 402);

  // Top row: File, Unit #, Periods, ?
  Button2 = Button(this, "Button2", "File", 8, 10, 80, 38, true, Tr("Открыть файл прошивки", "Open a firmware file"));
  CSpinEdit1 = Make<QSpinBox>(this, "CSpinEdit1", 100, 24, 82, EditHeight, Tr("Электронный номер прибора", "Electronic number of the device"));
  CSpinEdit1->setRange(1, static_cast<int>(MaxUnitNumber));
  CSpinEdit1->setValue(1);
  LabelUnit = new QLabel("Unit #", this);
  LabelUnit->setGeometry(100, 6, 82, 16);
  LabelUnit->setBuddy(CSpinEdit1);

  GroupBox5 = Make<QGroupBox>(this, "GroupBox5", 194, 2, 466, 54);
  GroupBox5->setTitle("Periods");
  ComboBox4 = List(GroupBox5, "ComboBox4", 40, 22, 78, Entries(BasePeriodTable),
                   Tr("Период отправки координат в нормальном режиме", "Position report period in normal mode"));
  Unselect(ComboBox4, "5 sec");
  Label(GroupBox5, "Base", 10, 22, 28, ComboBox4);
  CheckBox19 = Check(GroupBox5, "CheckBox19", "Angle", 126, 25, 60,
                     Tr("Разрешить формирование внеочередной посылки при повороте более чем на 15 град", "Send an extra report on a turn of more than 15 degrees"));
  ComboBox1 = List(GroupBox5, "ComboBox1", 236, 22, 86, Entries(ParkingPeriodTable),
                   Tr("Период отправки координат в режиме парковки", "Position report period in parking mode"));
  Unselect(ComboBox1, "NONE");
  Label(GroupBox5, "Parking", 192, 22, 42, ComboBox1);
  ComboBox3 = List(GroupBox5, "ComboBox3", 372, 22, 84, Entries(AlarmPeriodTable),
                   Tr("Период отправки координат в режиме тревоги", "Position report period in alarm mode"));
  ComboBox3->setCurrentIndex(0);
  Label(GroupBox5, "Alarm", 334, 22, 36, ComboBox3);

  Button4 = Button(this, "Button4", "?", 668, 10, 45, 38, true);

  // Left column: GPRS, phone, options.
  GroupBox1 = Make<QGroupBox>(this, "GroupBox1", 8, 60, 352, 150);
  GroupBox1->setTitle("GPRS settings");
  ComboBox2 = List(GroupBox1, "ComboBox2", 70, 20, 120, {"", "MTS", "BEELINE", "MEGAFON"},
                   Tr("Выберите оператора", "Choose the mobile operator"));
  Label(GroupBox1, "Operator", 10, 20, 58, ComboBox2);
  Edit3 = Edit(GroupBox1, "Edit3", 70, 45, 272, Tr("Адрес точки доступа GPRS", "GPRS access point name"));
  Label(GroupBox1, "APN", 10, 45, 58, Edit3);
  Edit4 = Edit(GroupBox1, "Edit4", 70, 70, 100, Tr("Имя пользователя для доступа к GPRS", "User name for GPRS access"));
  Label(GroupBox1, "User", 10, 70, 58, Edit4);
  Edit5 = Edit(GroupBox1, "Edit5", 242, 70, 100, Tr("Пароль для доступа к GPRS", "Password for GPRS access"));
  Label(GroupBox1, "Password", 182, 70, 58, Edit5);
  Edit6 = Edit(GroupBox1, "Edit6", 70, 95, 100, Tr("IP адрес сервера сбора данных", "IP address of the data server"));
  Label(GroupBox1, "IP1", 10, 95, 58, Edit6);
  Edit2 = Edit(GroupBox1, "Edit2", 242, 95, 100, Tr("IP порт сервера сбора данных", "IP port of the data server"));
  Label(GroupBox1, "Port1", 182, 95, 58, Edit2);
  Edit9 = Edit(GroupBox1, "Edit9", 70, 120, 100, Tr("Резервный IP адрес", "Backup IP address"));
  Label(GroupBox1, "IP2", 10, 120, 58, Edit9);
  Edit10 = Edit(GroupBox1, "Edit10", 242, 120, 100, Tr("IP порт резервного сервера сбора данных", "IP port of the backup data server"));
  Label(GroupBox1, "Port2", 182, 120, 58, Edit10);

  GroupBox4 = Make<QGroupBox>(this, "GroupBox4", 8, 214, 352, 94);
  GroupBox4->setTitle("Phone settings");
  Edit1 = Edit(GroupBox4, "Edit1", 70, 20, 50, Tr("PIN код SIM-карты", "PIN code of the SIM card"));
  Edit1->setMaxLength(static_cast<int>(SimPinWidth));
  Label(GroupBox4, "PIN", 10, 20, 58, Edit1);
  Edit7 = Edit(GroupBox4, "Edit7", 242, 20, 100, Tr("Телефонный номер на первой кнопке прибора", "Phone number on the device's first button"));
  Label(GroupBox4, "Phone #1", 182, 20, 58, Edit7);
  Edit8 = Edit(GroupBox4, "Edit8", 242, 45, 100, Tr("Телефонный номер на второй кнопке прибора", "Phone number on the device's second button"));
  Label(GroupBox4, "Phone #2", 182, 45, 58, Edit8);
  CheckBox11 = Check(GroupBox4, "CheckBox11", "Recive control SMS ", 10, 73, 134,
                     Tr("Разрешает приём управляющих СМС только с заданного номера", "Take control SMS from the given number only"));
  Edit11 = Edit(GroupBox4, "Edit11", 242, 70, 100, Tr("Номер с которого принимаются управляющие СМС", "Number from which control SMS are taken"));
  Edit11->setText("NONE");
  Label(GroupBox4, "from  this # only", 146, 70, 94, Edit11);

  GroupBox3 = Make<QGroupBox>(this, "GroupBox3", 8, 312, 352, 86);
  GroupBox3->setTitle("Options");
  CheckBox2 = Check(GroupBox3, "CheckBox2", "Autoanswer", 10, 17, 148, Tr("Автоподнятие трубки", "Answer incoming calls automatically"), 17);
  CheckBox3 = Check(GroupBox3, "CheckBox3", "Autonomous mode", 10, 34, 148,
                    Tr("Разрешить работу от встроенного аккумулятора", "Allow running on the built-in battery"), 17);
  CheckBox4 = Check(GroupBox3, "CheckBox4", "Deep sleep mode", 10, 51, 148, Tr("Режим экономии энергии", "Power saving mode"), 17);
  CheckBox5 = Check(GroupBox3, "CheckBox5", "Buttons", 10, 68, 148, Tr("Разрешить работу кнопок на приборе", "Enable the device's buttons"), 17);
  CheckBox6 = Check(GroupBox3, "CheckBox6", "ExtPow->Ain0", 162, 17, 184,
                    Tr("Включает запись в поле Ain0 значения напряжения питания", "Record the supply voltage in the Ain0 field"), 17);
  CheckBox7 = Check(GroupBox3, "CheckBox7", "GPRS interruption", 162, 34, 184,
                    Tr("Разрыв GPRS сессии после передачи 1 кБ ", "Close the GPRS session after each 1 kB sent"), 17);
  QPalette red = CheckBox7->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  red.setColor(QPalette::ButtonText, Qt::red);
  CheckBox7->setPalette(red);
  CheckBox13 = Check(GroupBox3, "CheckBox13", "Call to owner if moved", 162, 51, 184,
                     Tr("Звонить на номер владельца  при движении в режиме охраны", "Call the owner's number when moved in security mode"), 17);
  CheckBox12 = Check(GroupBox3, "CheckBox12", "Auto switch to security mode", 162, 68, 184,
                     Tr("Автоматическое включение режима охраны после 5 мин стоянки", "Switch to security mode after 5 minutes parked"), 17);

  // Right column: inputs, port, Save and Program.
  GroupBox2 = Make<QGroupBox>(this, "GroupBox2", 368, 60, 345, 234, Tr("Опции аналгововых входов", "Analog input options"));
  GroupBox2->setTitle("Ain Extra Options");
  const QString smsHint = Tr("Текст СМС ( до 30 символов)", "SMS text (up to 30 characters)");
  struct InputRow {
    QCheckBox** sms;
    const char* smsName;
    const char* smsCaption;
    QString smsHint;
    QCheckBox** function;
    const char* functionName;
    const char* functionCaption;
    QString functionHint;
    QLineEdit** edit;
    const char* editName;
  };
  const InputRow rows[] = {
      {&CheckBox15, "CheckBox15", "Ain0 SMS", Tr("Посылать СМС при срабатывании Ain0", "Send an SMS when Ain0 trips"), &CheckBox1,
       "CheckBox1", "Ain0 -> Engine", Tr("Включает/выключает режим парковки", "Switches parking mode on and off"), &Edit17, "Edit17"},
      {&CheckBox16, "CheckBox16", "Ain1 SMS", Tr("Посылать СМС при срабатывании Ain1", "Send an SMS when Ain1 trips"), &CheckBox8,
       "CheckBox8", "Ain1-> Door/Fuel", Tr("Концевик/датчик топлива", "Door switch / fuel sensor"), &Edit13, "Edit13"},
      {&CheckBox17, "CheckBox17", "Ain2 SMS", Tr("Посылать СМС при срабатывании Ain2", "Send an SMS when Ain2 trips"), &CheckBox9,
       "CheckBox9", "Ain2 -> Alarm", Tr("Переключает на Alarm период", "Switches to the Alarm period"), &Edit14, "Edit14"},
      {&CheckBox18, "CheckBox18", "Ain3 SMS", Tr("Посылать СМС при срабатывании Ain3", "Send an SMS when Ain3 trips"), &CheckBox10,
       "CheckBox10", "Ain3 -> SOS", Tr("Кнопка SOS", "SOS button"), &Edit15, "Edit15"},
      {&CheckBox14, "CheckBox14", "Accel SMS", Tr("Посылать СМС при срабатывании  датчика движения", "Send an SMS when the motion sensor trips"),
       nullptr, nullptr, nullptr, {}, &Edit16, "Edit16"},
  };
  int y = 19;
  for (const InputRow& row : rows) {
    *row.sms = Check(GroupBox2, row.smsName, row.smsCaption, 10, y, 130, row.smsHint);
    if (row.function) {
      *row.function = Check(GroupBox2, row.functionName, row.functionCaption, 150, y, 185, row.functionHint);
    }
    *row.edit = Edit(GroupBox2, row.editName, 10, y + 18, 325, smsHint);
    (*row.edit)->setMaxLength(static_cast<int>(SmsTextMaxLength));
    y += 42;
  }

  RadioGroup1 = Make<QGroupBox>(this, "RadioGroup1", 368, 300, 170, 98, Tr("Порт программатора", "Programmer port"));
  RadioGroup1->setTitle("Port");
  RadioButton1 = Make<QRadioButton>(RadioGroup1, "RadioButton1", 14, 28, 146, BoxHeight, Tr("Порт программатора", "Programmer port"));
  RadioButton1->setText("LPT1");
  RadioButton2 = Make<QRadioButton>(RadioGroup1, "RadioButton2", 14, 58, 146, BoxHeight, Tr("Порт программатора", "Programmer port"));
  RadioButton2->setText("USB->COM7");
  RadioButton2->setChecked(true);

  Button3 = Button(this, "Button3", "Save", 546, 306, 167, 42, false, Tr("Сохранить настройки", "Save the settings"));
  Button3->setEnabled(false);
  Button1 = Button(this, "Button1", "Program", 546, 356, 167, 42, false, Tr("Программировать прибор", "Program the device"));
  Button1->setEnabled(false);

  Form2 = new TForm2(this);

  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button5Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  // Every choice from the list fills the preset, even of the operator already shown; setting the
  // entry from code does not.
  connect(ComboBox2, &QComboBox::activated, this, &TForm1::ComboBox2Change);
  connect(CheckBox1, &QCheckBox::clicked, this, &TForm1::CheckBox1Click);

  ChooseOpenFile = [this] {
    QFileDialog dialog(this, QString(), QString(), FirmwareFilter());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix("t43");
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
  };
  ChooseSaveFile = [this](const QString& preset) {
    QFileDialog dialog(this, QString(), QString(), FirmwareFilter());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix("t43");
    if (!preset.isEmpty()) dialog.selectFile(preset);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
  };
  ShowMessage = [this](const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, MainCaption, text, QMessageBox::Ok, this);
    box.exec();
  };
  LaunchProgrammer = StartProgrammer;

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

TForm1::~TForm1() = default;

std::vector<TForm1::FlagBox> TForm1::FlagBoxes() const {
  return {
      {CheckBox2, &SettingsBlock::OptionFlags, OptionAutoanswer},
      {CheckBox3, &SettingsBlock::OptionFlags, OptionAutonomousMode},
      {CheckBox4, &SettingsBlock::OptionFlags, OptionDeepSleepMode},
      {CheckBox5, &SettingsBlock::OptionFlags, OptionButtons},
      {CheckBox6, &SettingsBlock::OptionFlags, OptionExtPowAin0},
      {CheckBox7, &SettingsBlock::OptionFlags, OptionGprsInterruption},
      {CheckBox11, &SettingsBlock::OptionFlags, OptionControlSms},
      {CheckBox19, &SettingsBlock::OptionFlags, OptionAngle},
      {CheckBox1, &SettingsBlock::AinFunctionFlags, AinEngine},
      {CheckBox8, &SettingsBlock::AinFunctionFlags, AinDoorFuel},
      {CheckBox9, &SettingsBlock::AinFunctionFlags, AinAlarm},
      {CheckBox10, &SettingsBlock::AinFunctionFlags, AinSos},
      {CheckBox15, &SettingsBlock::SmsEventFlags, SmsAin0},
      {CheckBox16, &SettingsBlock::SmsEventFlags, SmsAin1},
      {CheckBox17, &SettingsBlock::SmsEventFlags, SmsAin2},
      {CheckBox18, &SettingsBlock::SmsEventFlags, SmsAin3},
      {CheckBox14, &SettingsBlock::SmsEventFlags, SmsAccel},
      {CheckBox12, &SettingsBlock::GuardFlags, GuardAutoSecurity},
      {CheckBox13, &SettingsBlock::GuardFlags, GuardCallOwner},
  };
}

std::array<QLineEdit*, SmsTextCount> TForm1::SmsEdits() const {
  return {Edit17, Edit13, Edit14, Edit15, Edit16};
}

SettingsBlock TForm1::ReadControls() const {
  SettingsBlock block;
  block.UnitNumber = CSpinEdit1->cleanText().toStdString();
  block.BasePeriod = Selection(ComboBox4);
  block.Server1Address = Text(Edit6);
  block.Server1Port = Text(Edit2);
  block.ControlSmsNumber = Text(Edit11);
  block.Apn = Text(Edit3);
  block.GprsUser = Text(Edit4);
  block.GprsPassword = Text(Edit5);
  block.AlarmPeriod = Selection(ComboBox3);
  block.OptionFlags = block.AinFunctionFlags = block.SmsEventFlags = block.GuardFlags = 0;
  for (const FlagBox& flag : FlagBoxes()) {
    if (flag.box->isChecked()) block.*flag.flags |= flag.bit;
  }
  block.Phone1 = Text(Edit7);
  block.Phone2 = Text(Edit8);
  block.SimPin = Text(Edit1);
  block.ParkingPeriod = Selection(ComboBox1);
  block.Server2Address = Text(Edit9);
  block.Server2Port = Text(Edit10);
  const auto edits = SmsEdits();
  for (std::size_t k = 0; k < SmsTextCount; ++k) block.SmsTexts[k] = Text(edits[k]);
  return block;
}

void TForm1::ShowSettings(const SettingsBlock& block) {
  bool numeric = false;
  const int unit = QString::fromStdString(block.UnitNumber).toInt(&numeric);
  if (numeric) CSpinEdit1->setValue(unit);
  Select(ComboBox4, block.BasePeriod);
  SetText(Edit6, block.Server1Address);
  SetText(Edit2, block.Server1Port);
  SetText(Edit11, block.ControlSmsNumber);
  SetText(Edit3, block.Apn);
  SetText(Edit4, block.GprsUser);
  SetText(Edit5, block.GprsPassword);
  Select(ComboBox3, block.AlarmPeriod);
  for (const FlagBox& flag : FlagBoxes()) flag.box->setChecked(block.*flag.flags & flag.bit);
  SetText(Edit7, block.Phone1);
  SetText(Edit8, block.Phone2);
  SetText(Edit1, block.SimPin);
  Select(ComboBox1, block.ParkingPeriod);
  SetText(Edit9, block.Server2Address);
  SetText(Edit10, block.Server2Port);
  const auto edits = SmsEdits();
  for (std::size_t k = 0; k < SmsTextCount; ++k) {
    // A slot may hold more than can be typed; show it whole, so that storing refuses it openly
    // instead of the edit cutting it short.
    const QString text = QString::fromStdString(block.SmsTexts[k]);
    edits[k]->setMaxLength(std::max(static_cast<int>(SmsTextMaxLength), static_cast<int>(text.size())));
    edits[k]->setText(text);
  }
}

void TForm1::Button2Click() {
  const QString chosen = ChooseOpenFile();
  if (!chosen.isEmpty()) OpenFile(chosen);
}

void TForm1::OpenFile(const QString& chosen) {
  const std::string path = chosen.toStdString();
  // One read of the record serves the checks, the fields and the caption. A refused file never
  // becomes the file that Save and Program use.
  RecordBytes record;
  if (TextResult checked = CheckFirmware(path, &record); !checked.Ok()) {
    ShowMessage(QString::fromStdString(checked.error));
    return;
  }
  InputFileName = path;
  Button1->setEnabled(true);
  Button3->setEnabled(true);
  ComboBox2->setCurrentIndex(0);
  SettingsBlock block = ReadControls();
  DecodeSettings(record, block);
  ShowSettings(block);
  setWindowTitle(QString(MainCaption) + " - " + chosen + "  Ver:" +
                 QString::fromStdString(FirmwareVersionText(record)));
}

bool TForm1::MakeFile() {
  TextResult made = kestrel::MakeFile(ReadControls());
  if (!made.Ok()) ShowMessage(QString::fromStdString(made.error));
  return made.Ok();
}

void TForm1::Button3Click() {
  const QString chosen = ChooseSaveFile(QString::fromStdString(InputFileName));
  if (chosen.isEmpty()) return;
  OutputFileName = chosen.toStdString();
  MakeFile();
}

void TForm1::Button5Click() {
  OutputFileName = "bb-out.txt";
  if (!MakeFile()) return;
  const ProgrammerPort port = RadioButton1->isChecked() ? ProgrammerPort::Lpt1 : ProgrammerPort::UsbCom7;
  if (TextResult started = LaunchProgrammer(ProgrammerCommandLine(port, OutputFileName)); !started.Ok()) {
    ShowMessage(QString::fromStdString(started.error));
  }
}

void TForm1::ComboBox2Change() {
  struct Preset {
    const char* apn;
    const char* user;
    const char* password;
  };
  static const Preset presets[] = {
      {"internet.mts.ru", "qzv", "qzv"},
      {"internet.beeline.ru", "kworlap", "kworlap"},
      {"internet", "prunt", "prunt"},
  };
  const int entry = ComboBox2->currentIndex();
  if (entry < 1 || entry > 3) return;
  const Preset& preset = presets[entry - 1];
  Edit3->setText(preset.apn);
  Edit4->setText(preset.user);
  Edit5->setText(preset.password);
}

void TForm1::CheckBox1Click(bool checked) {
  if (checked && Selection(ComboBox1) == 0) ComboBox1->setCurrentIndex(ParkingTenMinutes);
}

void TForm1::Button4Click() {
  Form2->show();
  Form2->raise();
  Form2->activateWindow();
}

}  // namespace kestrel
