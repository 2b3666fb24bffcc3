#include "configurator/help_window.h"

#include <QPlainTextEdit>

#include "configurator/message_language.h"

namespace kestrel {

namespace {

const char* const RussianHelpText = R"(Описание элементов управления программы настройки прибора

Кнопка "File"
Открывает файл прошивки прибора (расширение *.t43).
После открытия настройки, записанные в прошивке,
показываются в окне, а в заголовке окна видны имя файла
и версия прошивки.
Поддерживается прошивка версии 1000 и старше.

Поле "Unit#"
Электронный номер прибора.
Изменять его производитель не рекомендует.
После смены прошивки введите последние пять цифр
номера, указанного на наклейке прибора
(он же записан в паспорте прибора).

Группа "Periods"
Периоды отправки координат на сервер
в разных режимах работы.
"Base" - основной период отправки координат.
"Angle" - разрешает внеочередную посылку при повороте
более чем на 15 градусов.
"Parking" - период отправки в режиме парковки.
Режим парковки включается либо по данным GPS после 5 минут
без движения, либо по входу Ain0 (оранжевый провод),
если включена опция "Ain0 -> Engine".
"Alarm" - период отправки в режиме тревоги.
Режим тревоги включается при подаче бортового напряжения
на вход Ain2 (коричневый провод);
для этого должна быть включена опция "Ain2 -> Alarm".

Группа "Ain Extra Options"
"Ain0 -> Engine" - вход Ain0 становится входом зажигания:
есть напряжение - работа с основным периодом,
нет напряжения - режим парковки и период парковки.
"Ain0 SMS" - при подаче бортового напряжения на Ain0
на телефон владельца посылается СМС с текстом,
введённым в поле под этой опцией.
"Ain1 -> Door/Fuel" (бело-оранжевый провод) - вход Ain1
подключается к концевику двери, кузова или капота;
при его срабатывании посылается внеочередная посылка
с признаком тревоги.
Если опция выключена, Ain1 - вход датчика топлива;
показания датчика фильтруются от выбросов.
"Ain1 SMS" - СМС при срабатывании Ain1, как для Ain0.
"Ain2 -> Alarm" (коричневый провод) - переключает прибор
на период тревоги "Alarm".
"Ain2 SMS" - СМС при срабатывании Ain2.
"Ain3 -> SOS" (бело-коричневый провод) - кнопка SOS:
нажатие выставляет сигнал SOS на сервере,
повторное нажатие его снимает.
"Ain3 SMS" - СМС при срабатывании Ain3.
"Accel SMS" - при срабатывании датчика движения
посылается СМС с текстом из поля под этой опцией.
Текст каждой СМС - не длиннее 30 символов.

Группа "GPRS settings"
"Operator" - выбор оператора заполняет поля
"APN", "User" и "Password" известными значениями.
Проверьте эти значения у своего оператора связи.
"APN" - адрес точки доступа GPRS.
"User" - имя пользователя для доступа к GPRS.
"Password" - пароль для доступа к GPRS.
"IP1" / "Port1" - адрес и порт основного сервера
сбора данных; прибор соединяется с ним в первую очередь.
"IP2" / "Port2" - адрес и порт резервного сервера.
Прибор переходит на него, если основной сервер недоступен,
и работает с ним, пока не разорвётся GPRS соединение
или пока резервный сервер не перестанет отвечать.
IP адрес вводится четырьмя числами от 0 до 255
через точку, порт - числом от 0 до 65535.

Группа "Phone settings"
"PIN" - PIN код SIM-карты (до 4 цифр).
Внимание: неверный PIN код может заблокировать SIM-карту!
Заблокированную карту можно разблокировать только
в телефоне, введя её PUK код.
"Phone #1" - номер, по которому прибор звонит
при удержании кнопки 1.
"Phone #2" - номер, по которому прибор звонит
при удержании кнопки 2.
"Recive control SMS from  this # only" - прибор принимает
управляющие СМС только с номера, указанного в поле справа.

Группа "Options"
"Autoanswer" - прибор сам поднимает трубку
при входящем голосовом звонке.
"Autonomous mode" - прибор продолжает работу
от встроенного аккумулятора без внешнего питания.
Если опция выключена, после пропадания внешнего питания
прибор работает ещё 10 минут и переходит в режим экономии.
"Deep sleep mode" - разрешает режим экономии энергии,
когда период отправки больше 10 минут.
"Buttons" - разрешает работу кнопок на приборе.
"ExtPow->Ain0" - в поле Ain0 записывается
напряжение внешнего питания.
"GPRS interruption" - разрыв GPRS соединения
после каждых 20 посылок.
Это экономит деньги, если оператор
не тарифицирует короткие сессии,
и обходится дороже, если тарифицирует.
"Call to owner if moved" - в режиме охраны при движении
прибор звонит на номер владельца.
"Auto switch to security mode" - автоматическое включение
режима охраны после 5 минут стоянки.

Кнопка "Save"
Сохраняет файл прошивки с изменёнными настройками.
Можно выбрать новое имя или сохранить
под именем открытого файла.

Группа "Port"
Порт, к которому подключён программатор:
"LPT1" - программатор на параллельном порту (JTAG),
"USB->COM7" - программатор через загрузчик на порту COM7.

Кнопка "Program"
Записывает настройки в копию прошивки "bb-out.txt"
и запускает программу Burnix, которая стирает,
программирует и проверяет прибор.
Окно Burnix остаётся открытым с журналом работы;
закройте его после окончания программирования.

Кнопка "?"
Показывает это окно. Окно настройки остаётся доступным.

Порядок работы
1. Откройте файл прошивки кнопкой "File".
2. Проверьте и при необходимости измените настройки.
3. Сохраните файл кнопкой "Save", если он понадобится позже.
4. Подключите прибор, выберите порт и нажмите "Program".)";

const char* const EnglishHelpText = R"(The controls of the tracker settings program

Button "File"
Opens the tracker's firmware file (extension *.t43).
The settings kept in the firmware are then shown
in the window, and the window's title shows the file name
and the firmware version.
Firmware version 1000 and later is supported.

Field "Unit#"
The electronic number of the device.
The maker advises against changing it.
After a firmware change, enter the last five digits
of the number on the device's label
(it is also written in the device's passport).

Group "Periods"
How often the position is sent to the server
in each mode of operation.
"Base" - the normal report period.
"Angle" - allows an extra report on a turn
of more than 15 degrees.
"Parking" - the report period in parking mode.
Parking mode starts either from GPS data after 5 minutes
without movement, or from input Ain0 (orange wire)
when the option "Ain0 -> Engine" is on.
"Alarm" - the report period in alarm mode.
Alarm mode starts when the vehicle's voltage reaches
input Ain2 (brown wire);
the option "Ain2 -> Alarm" must be on for it.

Group "Ain Extra Options"
"Ain0 -> Engine" - input Ain0 becomes the ignition input:
voltage present - work with the base period,
no voltage - parking mode and the parking period.
"Ain0 SMS" - when the vehicle's voltage reaches Ain0,
an SMS with the text typed in the field below this option
is sent to the owner's phone.
"Ain1 -> Door/Fuel" (white-orange wire) - input Ain1
is wired to the switch of a door, the body or the bonnet;
when it trips, an extra report
marked as an alarm is sent.
With the option off, Ain1 is the fuel sensor input;
the sensor's readings are filtered of spikes.
"Ain1 SMS" - an SMS when Ain1 trips, as for Ain0.
"Ain2 -> Alarm" (brown wire) - switches the device
to the alarm period "Alarm".
"Ain2 SMS" - an SMS when Ain2 trips.
"Ain3 -> SOS" (white-brown wire) - the SOS button:
a press raises the SOS signal on the server,
a second press clears it.
"Ain3 SMS" - an SMS when Ain3 trips.
"Accel SMS" - when the motion sensor trips,
an SMS with the text from the field below this option is sent.
Each SMS text is at most 30 characters long.

Group "GPRS settings"
"Operator" - choosing an operator fills the fields
"APN", "User" and "Password" with known values.
Check these values with your mobile operator.
"APN" - the GPRS access point name.
"User" - the user name for GPRS access.
"Password" - the password for GPRS access.
"IP1" / "Port1" - address and port of the main data
server; the device connects to it first.
"IP2" / "Port2" - address and port of the backup server.
The device turns to it when the main server cannot be reached,
and stays with it until the GPRS connection breaks
or the backup server stops answering.
An IP address is four numbers from 0 to 255
joined by dots, a port a number from 0 to 65535.

Group "Phone settings"
"PIN" - the SIM card's PIN code (up to 4 digits).
Caution: a wrong PIN code can block the SIM card!
A blocked card can only be unblocked
in a phone, by entering its PUK code.
"Phone #1" - the number the device calls
when button 1 is held.
"Phone #2" - the number the device calls
when button 2 is held.
"Recive control SMS from  this # only" - the device takes
control SMS only from the number in the field on the right.

Group "Options"
"Autoanswer" - the device picks up
an incoming voice call by itself.
"Autonomous mode" - the device keeps working
on its built-in battery without external power.
With the option off, after external power is lost
the device works 10 more minutes and then saves power.
"Deep sleep mode" - allows the power saving mode
when the report period is longer than 10 minutes.
"Buttons" - enables the device's buttons.
"ExtPow->Ain0" - the field Ain0 carries
the external supply voltage.
"GPRS interruption" - the GPRS connection is closed
after every 20 reports.
This saves money where the operator
does not bill short sessions,
and costs more where it does.
"Call to owner if moved" - in security mode the device
calls the owner's number when it moves.
"Auto switch to security mode" - security mode starts
by itself after 5 minutes parked.

Button "Save"
Saves the firmware file with the changed settings.
A new name can be chosen, or the file saved
under the name of the opened one.

Group "Port"
The port the programmer is connected to:
"LPT1" - the programmer on the parallel port (JTAG),
"USB->COM7" - the programmer through the loader on port COM7.

Button "Program"
Writes the settings into the firmware copy "bb-out.txt"
and starts the Burnix program, which erases,
programs and verifies the device.
The Burnix window stays open with its log;
close it when programming has ended.

Button "?"
Shows this window. The settings window stays usable.

How to work
1. Open the firmware file with the button "File".
2. Check the settings and change them where needed.
3. Save the file with the button "Save" if you need it later.
4. Connect the device, choose the port and press "Program".)";

}  // namespace

const char* HelpText() {
  return MessageLanguage() == Language::Russian ? RussianHelpText : EnglishHelpText;
}

TForm2::TForm2(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName("Form2");
  setWindowTitle(QString::fromStdString(Say("Помощь", "Help")));
  setFixedSize(499, 434);

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->setGeometry(0, 0, 499, 434);
  Memo1->setReadOnly(true);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  QFont font;
  font.setFamilies({"MS Sans Serif", "DejaVu Sans Condensed", "DejaVu Sans"});
  font.setPixelSize(13);
  Memo1->setFont(font);
  QPalette palette = Memo1->palette();
  palette.setColor(QPalette::Base, QColor(0xA6, 0xCA, 0xF0));  // sky blue
  palette.setColor(QPalette::Text, Qt::black);
  Memo1->setPalette(palette);
  Memo1->setPlainText(QString::fromUtf8(HelpText()));
}

}  // namespace kestrel
