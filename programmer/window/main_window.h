#pragma once
// The programmer's window: the memory view, the log, the device box, a column of command buttons,
// the menu and the status bar. It shows what the Programmer holds and does, turns every command
// into a file action or a job, and answers the Programmer's questions with dialogs. The worker's
// reports arrive through a QueuedExchange dispatched on the Qt event loop.
#include <QMainWindow>
#include <QMessageBox>
#include <QStringList>
#include <functional>
#include <map>

#include "programmer/jobs/exchange_message.h"
#include "programmer/shell/programmer.h"
#include "programmer/window/serialization_dialog.h"

class LogList;
class MemoryView;
class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class StatusBar;

// Command ids of the window's buttons and menu items.
enum MainCommand : int {
  CmdExit = 2,
  CmdProgram = 1000,
  CmdRead = 1001,
  CmdVerify = 1002,
  CmdErase = 1003,
  CmdAuto = 1004,
  CmdCancel = 1005,
  CmdBlankCheck = 1006,
  CmdReset = 1007,
  CmdDumpDeviceId = 1008,
  CmdDumpRam = 1009,
  CmdDumpBsl = 1010,
  CmdAdapterInfo = 1011,
  CmdSecure = 1012,
  CmdSetup = 1034,
  CmdSerialization = 1061,
  CmdReloadFile = 1084,
  CmdEnglish = 1085,
  CmdRussian = 1086,
  CmdOpen = 57601,
  CmdSave = 57603,
  CmdFirstRecent = 57616,
  CmdAbout = 57664,
};
constexpr int kRecentCommandCount = 16;

// Control ids of the window's template that are not commands.
enum MainControl : int {
  IdMemoryView = 1024,
  IdDeviceBox = 1023,
  IdDeviceText = 1068,
  IdLog = 1021,
  IdStatusBar = 1022,
  IdTopSeparator = 1019,
  IdBottomSeparator = 1020,
};

class MainWindow : public QMainWindow, private ProgrammerFront {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // What only a person can answer. Each defaults to the real dialog; tests put their own in.
  // An empty path means the dialog was cancelled.
  std::function<QString()> ChooseOpenFile;
  std::function<QString()> ChooseSaveFile;
  std::function<ImageFormat(ImageFormat preselected)> AskFormat;
  // A question with Yes and No and an empty title; true for Yes.
  std::function<bool(QMessageBox::Icon icon, const QString& text)> AskYesNo;
  // Setup on the live settings; true when OK stored them in the record.
  std::function<bool(ProgrammerSettings& settings)> RunSetup;
  std::function<void()> ShowAbout;
  // Told of every message of the exchange as the window handles it, on the window thread.
  std::function<void(uint32_t code, intptr_t argument)> OnExchangeMessage;

  // A command by its id: a button, a menu item or an accelerator.
  void Command(int id);
  // The program's own command line, or one forwarded by a second start: at most 16 tokens.
  void ProcessArguments(const QStringList& arguments);
  // A second start handed its command line over: restore, come to the front, run the line.
  void HandleNewInstance(const QStringList& arguments);
  // Waits up to waitMs for a running job to end, then sets the device box, the enabled commands
  // and the memory view.
  void UpdateControls(int waitMs);
  // Cancels a running job, stores the settings, closes the window and reports exitCode through
  // Closed. Every way of closing the window comes here with 2.
  void CloseMainWindow(int exitCode);

  Programmer& Core() { return programmer_; }
  MemoryView* View() const { return view_; }
  LogList* Log() const { return log_; }
  StatusBar* Status() const { return status_; }
  QComboBox* DeviceBox() const { return deviceBox_; }
  QLabel* DeviceText() const { return deviceText_; }
  QPushButton* Button(int id) const;
  QAction* Action(int id) const;
  QMenu* RecentMenu() const { return recentMenu_; }
  SerializationDialog& Serialization() { return serialization_; }
  // The size the window opens with, the smallest it can be made.
  QSize InitialSize() const { return initialSize_; }

 signals:
  // The window closed; the program's loop ends with this code.
  void Closed(int exitCode);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // ProgrammerFront.
  void AddLogLine(const std::string& text) override;
  void SetStatusText(const std::string& text) override;
  void SetErrorMark(bool on) override;
  void SetAdapterText(const std::string& text) override;
  ImageFormat AskFileFormat(ImageFormat preselected) override;
  bool ConfirmFuse(const std::string& warning) override;
  void Refresh() override;
  void ImageReplaced() override;

  intptr_t HandleExchange(uint32_t code, intptr_t argument);
  // One message of the exchange, on the window thread. The worker wakes it by name: a functor it
  // posted would be freed on its own thread after the window ran it, ordered only by reference
  // counts inside Qt, which ThreadSanitizer cannot see.
  Q_INVOKABLE void DispatchExchangeMessage();

  void BuildControls();
  void BuildMenu();
  void ApplyResizeTable();
  void UpdateMenuStates();
  void UpdateTitle();
  void RebuildRecentMenu();
  void OpenRecent(int n);
  void ChooseLanguage(uint32_t language);
  void DeviceSelected(int row);
  // menu: a QMenu or a QMenuBar.
  QAction* AddAction(QWidget* menu, int id, const QString& text, const QKeySequence& shortcut = {});

  // The exchange outlives the Programmer, whose runner waits for its worker through it.
  QueuedExchange exchange_;
  Programmer programmer_;
  // Keeps its number between openings; its window is a child of this one.
  SerializationDialog serialization_;
  bool destroying_ = false;
  bool closing_ = false;
  uint32_t startLanguage_ = 0;

  QWidget* client_ = nullptr;
  MemoryView* view_ = nullptr;
  LogList* log_ = nullptr;
  StatusBar* status_ = nullptr;
  QComboBox* deviceBox_ = nullptr;
  QLabel* deviceText_ = nullptr;
  QMenu* recentMenu_ = nullptr;
  std::map<int, QPushButton*> buttons_;
  std::map<int, QAction*> actions_;
  // Template positions in pixels, for the resize table.
  std::map<QWidget*, QRect> placed_;
  QSize initialClient_;
  QSize initialSize_;
};
