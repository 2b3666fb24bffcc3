#include "programmer/window/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <vector>

#include "programmer/adapters/device_catalogue.h"
#include "programmer/jobs/job_runner.h"
#include "programmer/shell/adapter_kinds.h"
#include "programmer/strings/string_table.h"
#include "programmer/strings/text_ids.h"
#include "programmer/window/about_dialog.h"
#include "programmer/window/burnix_icon.h"
#include "programmer/window/dialog_units.h"
#include "programmer/window/file_format_dialog.h"
#include "programmer/window/image_file_dialog.h"
#include "programmer/window/log_list.h"
#include "programmer/window/memory_view.h"
#include "programmer/window/setup_dialog.h"
#include "programmer/window/status_bar.h"
#include "programmer/window/tool_tip_text.h"
#include "programmer/window/window_texts.h"

namespace {

constexpr int kMainTemplate = 103;
constexpr int kMainMenu = 105;
// The menu's popups carry no command id; their captions are numbered from here.
constexpr int kFileMenu = 99001;
constexpr int kJobMenu = 99002;
constexpr int kToolsMenu = 99003;
constexpr int kRecentMenu = 99004;
constexpr int kLanguageMenu = 99005;
constexpr int kMaxCommandTokens = 16;

// Template 103: the client area in dialog units and its controls.
constexpr int kClientWidth = 340;
constexpr int kClientHeight = 264;

struct ButtonPlace {
  int id;
  int y;
};
constexpr ButtonPlace kButtons[] = {
    {CmdOpen, 4},     {CmdSave, 20},       {CmdAuto, 42},  {CmdErase, 58},  {CmdBlankCheck, 74},
    {CmdProgram, 90}, {CmdVerify, 106},    {CmdRead, 122}, {CmdCancel, 149}, {CmdSetup, 175},
    {CmdSerialization, 190},
};
constexpr int kButtonX = 276;
constexpr int kButtonWidth = 60;
constexpr int kButtonHeight = 14;

// How a control follows a resize.
enum class Follow { RightEdge, BottomEdgeWiden, Grow, BottomEdge };

// Commands whose state follows the job: enabled when no job runs (and the image holds data).
constexpr int kNeedData[] = {CmdProgram, CmdVerify, CmdSave, CmdAuto};
constexpr int kNeedIdle[] = {CmdRead, CmdErase, CmdBlankCheck, CmdSetup, CmdOpen, CmdReset};

QString MenuText(int id) { return Caption(kMainMenu, id); }
QString FromStd(const std::string& text) { return QString::fromUtf8(text.c_str(), static_cast<qsizetype>(text.size())); }

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      exchange_([this](uint32_t code, intptr_t argument) { return HandleExchange(code, argument); },
                [this] {
                  // From the worker: the loop handles the message on the window thread, one per
                  // wake, so keys and painting get their turn between a fast worker's reports.
                  QMetaObject::invokeMethod(this, "DispatchExchangeMessage", Qt::QueuedConnection);
                }),
      programmer_(*this, exchange_),
      serialization_(programmer_.Runner(), exchange_) {
  setObjectName("id103");
  setFont(DialogUnits::DialogFont());
  setWindowIcon(BurnixIcon());
  ChooseOpenFile = [this] { return ChooseImageFile(QApplication::activeWindow(), false, FromStd(programmer_.CurrentPath())); };
  ChooseSaveFile = [this] { return ChooseImageFile(QApplication::activeWindow(), true, FromStd(programmer_.CurrentPath())); };
  AskFormat = [this](ImageFormat preselected) { return ::AskFileFormat(this, preselected); };
  AskYesNo = [this](QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, QString(), text, QMessageBox::Yes | QMessageBox::No, this);
    return box.exec() == QMessageBox::Yes;
  };
  RunSetup = [this](ProgrammerSettings& settings) { return RunSetupDialog(this, settings); };
  ShowAbout = [this] {
    QWidget* active = QApplication::activeWindow();
    ShowAboutDialog(active ? active : this);
  };

  BuildControls();
  BuildMenu();
  setAcceptDrops(true);

  programmer_.Initialise();
  startLanguage_ = programmer_.Settings().language;
  Action(CmdEnglish)->setChecked(startLanguage_ == 0);
  Action(CmdRussian)->setChecked(startLanguage_ == 1);

  // The smallest size is the first one; the window opens centred on the screen.
  adjustSize();
  resize(sizeHint());
  initialSize_ = size();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

MainWindow::~MainWindow() {
  // Reports that arrive from here on find no window to show them.
  destroying_ = true;
  programmer_.Runner().StopJobAndWait();
}

void MainWindow::BuildControls() {
  client_ = new QWidget(this);
  client_->setObjectName("client");
  const DialogUnits units(font());
  initialClient_ = units.ToPixels(0, 0, kClientWidth, kClientHeight).size();
  client_->setMinimumSize(initialClient_);
  client_->resize(initialClient_);
  setCentralWidget(client_);

  auto place = [&](QWidget* w, int id, int x, int y, int cx, int cy) {
    w->setObjectName(QString("id%1").arg(id));
    PlaceControl(w, units, x, y, cx, cy);
    placed_[w] = w->geometry();
    const char* tip = LoadText(id);
    if (*tip) w->setToolTip(WrapToolTip(QString::fromUtf8(tip), QToolTip::font()));
  };

  view_ = new MemoryView(programmer_.Image(), client_);
  place(view_, IdMemoryView, 4, 4, 268, 185);

  for (const ButtonPlace& b : kButtons) {
    auto* button = new QPushButton(Caption(kMainTemplate, b.id), client_);
    button->setAutoDefault(false);
    place(button, b.id, kButtonX, b.y, kButtonWidth, kButtonHeight);
    connect(button, &QPushButton::clicked, this, [this, id = b.id] { Command(id); });
    buttons_[b.id] = button;
  }
  for (const auto& [id, y] : {std::pair{IdTopSeparator, 38}, std::pair{IdBottomSeparator, 166}}) {
    auto* line = new QFrame(client_);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    place(line, id, kButtonX, y, kButtonWidth, 1);
    // A line needs two pixels to show its etching.
    line->resize(line->width(), std::max(2, line->height()));
    placed_[line] = line->geometry();
  }

  deviceBox_ = new QComboBox(client_);
  for (const char* name : DeviceNames()) deviceBox_->addItem(QString::fromLatin1(name));
  deviceBox_->setCurrentIndex(-1);
  place(deviceBox_, IdDeviceBox, 4, 192, 102, 30);
  // The template's height is the dropped-down list's; closed, the box is as high as its text.
  const int boxHeight = std::min(deviceBox_->sizeHint().height(), units.Y(207 - 192));
  deviceBox_->resize(deviceBox_->width(), boxHeight);
  placed_[deviceBox_] = deviceBox_->geometry();
  connect(deviceBox_, &QComboBox::currentIndexChanged, this, &MainWindow::DeviceSelected);

  deviceText_ = new QLabel(client_);
  place(deviceText_, IdDeviceText, 109, 195, 161, 8);

  log_ = new LogList(client_);
  place(log_, IdLog, 4, 207, 332, 35);

  status_ = new StatusBar(client_);
  place(status_, IdStatusBar, 4, 243, 332, 14);

  client_->installEventFilter(this);
}

QAction* MainWindow::AddAction(QWidget* menu, int id, const QString& text, const QKeySequence& shortcut) {
  auto* action = new QAction(text, this);
  action->setObjectName(QString("id%1").arg(id));
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  connect(action, &QAction::triggered, this, [this, id] { Command(id); });
  if (menu) menu->addAction(action);
  // Held by the window too, so its accelerator works while no menu is open.
  addAction(action);
  actions_[id] = action;
  return action;
}

void MainWindow::BuildMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("id105");

  QMenu* file = bar->addMenu(MenuText(kFileMenu));
  AddAction(file, CmdOpen, MenuText(CmdOpen), QKeySequence(Qt::CTRL | Qt::Key_O));
  AddAction(file, CmdSave, MenuText(CmdSave), QKeySequence(Qt::CTRL | Qt::Key_S));
  AddAction(file, CmdReloadFile, MenuText(CmdReloadFile));
  file->addSeparator();
  recentMenu_ = file->addMenu(MenuText(kRecentMenu));
  recentMenu_->setObjectName("recentFiles");
  file->addSeparator();
  AddAction(file, CmdExit, MenuText(CmdExit), QKeySequence(Qt::ALT | Qt::Key_X));

  QMenu* job = bar->addMenu(MenuText(kJobMenu));
  AddAction(job, CmdAuto, MenuText(CmdAuto), QKeySequence(Qt::Key_F5));
  AddAction(job, CmdErase, MenuText(CmdErase), QKeySequence(Qt::CTRL | Qt::Key_E));
  AddAction(job, CmdBlankCheck, MenuText(CmdBlankCheck), QKeySequence(Qt::CTRL | Qt::Key_B));
  AddAction(job, CmdProgram, MenuText(CmdProgram), QKeySequence(Qt::CTRL | Qt::Key_P));
  AddAction(job, CmdVerify, MenuText(CmdVerify), QKeySequence(Qt::CTRL | Qt::Key_V));
  AddAction(job, CmdRead, MenuText(CmdRead), QKeySequence(Qt::CTRL | Qt::Key_R));
  AddAction(job, CmdReset, MenuText(CmdReset));
  job->addSeparator();
  AddAction(job, CmdCancel, MenuText(CmdCancel), QKeySequence(Qt::Key_Escape));

  QMenu* tools = bar->addMenu(MenuText(kToolsMenu));
  AddAction(tools, CmdSetup, MenuText(CmdSetup), QKeySequence(Qt::CTRL | Qt::Key_L));
  AddAction(tools, CmdSerialization, MenuText(CmdSerialization));
  QMenu* language = tools->addMenu(MenuText(kLanguageMenu));
  AddAction(language, CmdEnglish, MenuText(CmdEnglish))->setCheckable(true);
  AddAction(language, CmdRussian, MenuText(CmdRussian))->setCheckable(true);
  tools->addSeparator();
  AddAction(tools, CmdDumpRam, MenuText(CmdDumpRam));
  AddAction(tools, CmdDumpDeviceId, MenuText(CmdDumpDeviceId));
  AddAction(tools, CmdDumpBsl, MenuText(CmdDumpBsl));
  tools->addSeparator();
  AddAction(tools, CmdSecure, MenuText(CmdSecure));
  AddAction(tools, CmdAdapterInfo, MenuText(CmdAdapterInfo));

  // About stands alone at the right end of the bar. Alt and its letter stay with the Auto button:
  // the window's own mnemonics come before the menu's, and About has F1.
  auto* corner = new QMenuBar(bar);
  corner->setObjectName("aboutBar");
  AddAction(corner, CmdAbout, QString(MenuText(CmdAbout)).remove('&'), QKeySequence(Qt::Key_F1));
  bar->setCornerWidget(corner, Qt::TopRightCorner);

  // Copying the selected log line has keys but no menu item.
  auto* copy = new QAction(this);
  copy->setObjectName("copyLogLine");
  copy->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)});
  connect(copy, &QAction::triggered, this, [this] { log_->CopySelection(); });
  addAction(copy);

  for (QMenu* menu : {file, job, tools, recentMenu_, language}) {
    connect(menu, &QMenu::aboutToShow, this, &MainWindow::UpdateMenuStates);
  }
  RebuildRecentMenu();
}

QPushButton* MainWindow::Button(int id) const {
  auto it = buttons_.find(id);
  return it == buttons_.end() ? nullptr : it->second;
}

QAction* MainWindow::Action(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == client_ && event->type() == QEvent::Resize) ApplyResizeTable();
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::ApplyResizeTable() {
  const int dx = client_->width() - initialClient_.width();
  const int dy = client_->height() - initialClient_.height();
  for (const auto& [w, at] : placed_) {
    Follow follow = Follow::RightEdge;
    const int id = w->objectName().mid(2).toInt();
    if (w == log_ || w == status_) {
      follow = Follow::BottomEdgeWiden;
    } else if (w == view_) {
      follow = Follow::Grow;
    } else if (id == IdDeviceBox || id == IdDeviceText) {
      follow = Follow::BottomEdge;
    }
    switch (follow) {
      case Follow::RightEdge: w->setGeometry(at.translated(dx, 0)); break;
      case Follow::BottomEdgeWiden: w->setGeometry(at.adjusted(0, dy, dx, dy)); break;
      case Follow::Grow: w->setGeometry(at.adjusted(0, 0, dx, dy)); break;
      case Follow::BottomEdge: w->setGeometry(at.translated(0, dy)); break;
    }
  }
}

void MainWindow::Command(int id) {
  if (id >= CmdFirstRecent && id < CmdFirstRecent + kRecentCommandCount) {
    OpenRecent(id - CmdFirstRecent);
    return;
  }
  switch (id) {
    case CmdProgram: programmer_.PrepareJob(JobProgram); break;
    case CmdRead: programmer_.PrepareJob(JobRead); break;
    case CmdVerify: programmer_.PrepareJob(JobVerify); break;
    case CmdErase: programmer_.PrepareJob(JobErase); break;
    case CmdAuto: programmer_.PrepareJob(programmer_.Settings().autoProgramm); break;
    case CmdCancel: programmer_.PrepareJob(JobCancel); break;
    case CmdBlankCheck: programmer_.PrepareJob(JobBlankCheck); break;
    case CmdReset: programmer_.PrepareJob(JobReset); break;
    case CmdDumpDeviceId: programmer_.PrepareJob(JobDumpDeviceId); break;
    case CmdDumpRam: programmer_.PrepareJob(JobDumpRam); break;
    case CmdDumpBsl: programmer_.PrepareJob(JobDumpBsl); break;
    case CmdAdapterInfo: programmer_.PrepareJob(JobAdapterInfo); break;
    case CmdSecure: programmer_.PrepareJob(JobSecure); break;
    case CmdSetup:
      if (RunSetup && RunSetup(programmer_.Settings())) {
        programmer_.Settings().Store();
        programmer_.SelectAdapter();
      }
      UpdateControls(0);
      break;
    case CmdSerialization:
      serialization_.Open(this);
      UpdateControls(0);
      break;
    case CmdReloadFile: programmer_.LoadImageFile(programmer_.CurrentPath()); break;
    case CmdEnglish: ChooseLanguage(0); break;
    case CmdRussian: ChooseLanguage(1); break;
    case CmdOpen: {
      const QString path = ChooseOpenFile ? ChooseOpenFile() : QString();
      if (!path.isEmpty()) programmer_.LoadImageFile(path.toStdString());
      break;
    }
    case CmdSave: {
      const QString path = ChooseSaveFile ? ChooseSaveFile() : QString();
      if (!path.isEmpty()) programmer_.SaveImageFile(path.toStdString());
      break;
    }
    case CmdAbout:
      if (ShowAbout) ShowAbout();
      break;
    case CmdExit: CloseMainWindow(2); break;
    default: break;
  }
}

void MainWindow::ChooseLanguage(uint32_t language) {
  // The marks show the language in use, which changes only with the next start.
  Action(CmdEnglish)->setChecked(startLanguage_ == 0);
  Action(CmdRussian)->setChecked(startLanguage_ == 1);
  ProgrammerSettings& settings = programmer_.Settings();
  if (settings.language == language) return;
  settings.language = language;
  if (AskYesNo && AskYesNo(QMessageBox::Question, WindowText(TextRestartQuestion))) CloseMainWindow(2);
}

void MainWindow::OpenRecent(int n) {
  if (n >= programmer_.RecentFiles().Count()) {
    QApplication::beep();
    return;
  }
  programmer_.OpenRecentEntry(n);
}

void MainWindow::DeviceSelected(int row) {
  char text[128];
  DeviceSizeText(std::max(row, 0), text);
  deviceText_->setText(QString::fromLatin1(text));
  programmer_.SetDeviceSelection(row >= 0 ? std::optional<int>(row) : std::nullopt);
}

void MainWindow::ProcessArguments(const QStringList& arguments) {
  std::vector<std::string> texts;
  for (const QString& argument : arguments.mid(0, kMaxCommandTokens)) texts.push_back(argument.toStdString());
  std::vector<char*> tokens;
  for (std::string& text : texts) tokens.push_back(text.data());
  programmer_.ProcessCommandTokens(tokens.data(), static_cast<int>(tokens.size()));
}

void MainWindow::HandleNewInstance(const QStringList& arguments) {
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
  programmer_.LogMessage(TextNewInstance);
  ProcessArguments(arguments);
}

void MainWindow::UpdateControls(int waitMs) {
  if (waitMs > 0) programmer_.WaitForJob(waitMs);
  const int row = programmer_.Runner().device.deviceIndex;
  if (row < deviceBox_->count()) {
    deviceBox_->setCurrentIndex(row);
    DeviceSelected(row);
  }

  const bool running = programmer_.IsJobRunning();
  const bool data = programmer_.ImageHoldsData();
  auto enable = [&](int id, bool on) {
    if (QPushButton* button = Button(id)) button->setEnabled(on);
    if (QAction* action = Action(id)) action->setEnabled(on);
  };
  for (int id : kNeedData) enable(id, !running && data);
  for (int id : kNeedIdle) enable(id, !running);
  enable(CmdSerialization, !running && !serialization_.IsOpen());
  serialization_.SetJobRunning(running);
  enable(CmdCancel, running);
  UpdateMenuStates();

  QWidget* focus = QApplication::focusWidget();
  if (!Button(CmdProgram)->isEnabled() && focus && !focus->isEnabled()) Button(CmdCancel)->setFocus();
  view_->Refresh();
}

void MainWindow::UpdateMenuStates() {
  const bool running = programmer_.IsJobRunning();
  const AdapterKindInfo* kind = FindAdapterKind(programmer_.Settings().adapterType);
  Action(CmdSecure)->setEnabled(!running && kind != nullptr && (kind->capabilities & CapBlowsFuse) != 0);
  const std::string& path = programmer_.CurrentPath();
  Action(CmdReloadFile)->setEnabled(!path.empty() && QFileInfo::exists(FromStd(path)));
}

void MainWindow::UpdateTitle() {
  setWindowTitle(QString("BURNIX - [%1]").arg(FromStd(programmer_.CurrentName())));
}

void MainWindow::RebuildRecentMenu() {
  recentMenu_->clear();
  const RecentFileList& recent = programmer_.RecentFiles();
  if (recent.Count() == 0) {
    QAction* empty = recentMenu_->addAction(MenuText(CmdFirstRecent));
    empty->setEnabled(false);
    return;
  }
  for (int n = 0; n < recent.Count() && n < kRecentCommandCount; ++n) {
    QAction* entry = recentMenu_->addAction(QString("&%1 %2").arg(n + 1).arg(FromStd(recent.Entry(n))));
    entry->setObjectName(QString("id%1").arg(CmdFirstRecent + n));
    connect(entry, &QAction::triggered, this, [this, n] { Command(CmdFirstRecent + n); });
  }
}

void MainWindow::CloseMainWindow(int exitCode) {
  if (closing_) return;
  closing_ = true;
  programmer_.PrepareJob(JobCancel);
  programmer_.Settings().Store();
  close();
  emit Closed(exitCode);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  CloseMainWindow(2);
  event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (!urls.isEmpty() && urls.front().isLocalFile()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty() || !urls.front().isLocalFile()) return;
  event->acceptProposedAction();
  programmer_.LoadImageFile(urls.front().toLocalFile().toStdString());
}

// ProgrammerFront.

void MainWindow::AddLogLine(const std::string& text) { log_->AddLine(FromStd(text)); }

void MainWindow::SetStatusText(const std::string& text) { status_->SetStatusText(FromStd(text)); }

void MainWindow::SetErrorMark(bool on) { status_->SetErrorMark(on); }

void MainWindow::SetAdapterText(const std::string& text) { status_->SetAdapterText(FromStd(text)); }

ImageFormat MainWindow::AskFileFormat(ImageFormat preselected) {
  return AskFormat ? AskFormat(preselected) : preselected;
}

bool MainWindow::ConfirmFuse(const std::string& warning) {
  QString text = FromStd(warning);
  text.replace("\r\n", "\n");
  return AskYesNo && AskYesNo(QMessageBox::Warning, text);
}

void MainWindow::Refresh() {
  UpdateTitle();
  RebuildRecentMenu();
  UpdateControls(0);
}

void MainWindow::ImageReplaced() {
  view_->SetRememberedAddress(std::max(programmer_.Image().LowAddress(), view_->FirstRowAddress()));
}

void MainWindow::DispatchExchangeMessage() { exchange_.DispatchOne(); }

intptr_t MainWindow::HandleExchange(uint32_t code, intptr_t argument) {
  if (destroying_) return 1;
  if (OnExchangeMessage) OnExchangeMessage(code, argument);
  const auto text = [argument] { return QString::fromUtf8(ArgumentText(argument)); };
  switch (code) {
    case NotifyStatus: status_->SetStatusText(text()); break;
    case NotifyLog: log_->AddLine(text()); break;
    case NotifyLogAppend: log_->AppendToLastLine(text()); break;
    case NotifyJobState: UpdateControls(static_cast<int>(argument)); break;
    case NotifyProgressBegin: status_->ProgressBegin(static_cast<uint32_t>(argument)); break;
    case NotifyProgressStep: status_->ProgressStep(); break;
    case NotifyProgressPos: status_->ProgressPosition(static_cast<uint32_t>(argument)); break;
    case NotifyProgressEnd: status_->ProgressEnd(); break;
    case NotifyShowAddress: view_->ShowAddress(static_cast<uint32_t>(argument)); break;
    case NotifyErrorMark: status_->SetErrorMark(argument != 0); break;
    case NotifyReadSerial:
      programmer_.PrepareJob(JobReadSerial);
      UpdateControls(0);
      break;
    case NotifyWriteSerial:
      programmer_.PrepareJob(JobWriteSerial);
      UpdateControls(0);
      break;
    case NotifySerialDone: serialization_.ShowDeviceSerial(); break;
    case NotifyNewInstance: HandleNewInstance({}); break;
    default: break;
  }
  return 1;
}
