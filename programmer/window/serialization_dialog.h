#pragma once
// The modeless "Device serialization" dialog: edits the serial number that the programmer writes
// into each device, loads and saves it as a ".sprj" file, counts it up and down, and asks the
// main window to run the serial-number write or read job. The object lives as long as the main
// window; its window comes and goes, so the number keeps its value between openings.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "programmer/serial/serial_number.h"

class ExchangeMessage;
class JobRunner;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Control ids of template 106.
enum SerializationControl : int {
  IdSerialOk = 1,
  IdSerialNew = 1045,
  IdSerialOpen = 1046,
  IdSerialSave = 1047,
  IdSerialCurrent = 1048,
  IdSerialRead = 1049,
  IdSerialWrite = 1050,
  IdSerialInc = 1051,
  IdSerialAddress = 1052,
  IdSerialInMemory = 1053,
  IdSerialDec = 1054,
  IdSerialText = 1055,
  IdSerialSize = 1056,
  IdSerialPath = 1057,
  IdSerialPlaceAs = 1058,
  IdSerialTextError = 1059,
  IdSerialAddressError = 1060,
};

class SerializationDialog : public QObject {
  Q_OBJECT

 public:
  // The runner's serial request is filled from here; requests go to the owner through exchange.
  SerializationDialog(JobRunner& runner, ExchangeMessage& exchange);
  ~SerializationDialog() override;

  // Makes the window when it is not open, then shows it beside the owner.
  void Open(QWidget* owner);
  bool IsOpen() const { return !window_.isNull(); }
  // The open window, or null.
  QDialog* Window() const { return window_; }

  // "In memory" := what the last serial job found in the device.
  void ShowDeviceSerial();
  // "&Read" and "&Write" wait while a job runs: they would stop it.
  void SetJobRunning(bool running);

  // The ".sprj" file to open or save as; empty when cancelled. Default: the file dialogs.
  std::function<QString(QWidget* parent)> ChooseOpenPath;
  std::function<QString(QWidget* parent)> ChooseSavePath;

  const SerialConfig& Config() const { return config_; }

 private:
  void BuildWindow(QWidget* owner);
  void ShowConfiguration();
  void AddressChanged();
  void SerialTextChanged();
  void ShowSize();
  void PlacementChanged(int index);
  void Count(bool up);
  void NewConfiguration();
  void OpenConfiguration();
  void SaveConfiguration();
  void RequestJob(uint32_t code);
  void Closed();

  JobRunner& runner_;
  ExchangeMessage& exchange_;
  SerialConfig config_;
  SerialState state_{config_};
  SerialRequest request_;
  bool jobRunning_ = false;
  // The serial text box's next change came from counting: its text is SerialText already.
  bool ignoreTextChange_ = false;

  QPointer<QDialog> window_;
  QLineEdit* path_ = nullptr;
  QLineEdit* address_ = nullptr;
  QLabel* addressError_ = nullptr;
  QLineEdit* serialText_ = nullptr;
  QLabel* serialError_ = nullptr;
  QComboBox* placeAs_ = nullptr;
  QLabel* size_ = nullptr;
  QLineEdit* inMemory_ = nullptr;
  QLineEdit* current_ = nullptr;
  QPushButton* read_ = nullptr;
  QPushButton* write_ = nullptr;
};
