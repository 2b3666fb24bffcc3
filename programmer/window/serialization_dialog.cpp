#include "programmer/window/serialization_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "programmer/image/parse_number.h"
#include "programmer/jobs/exchange_message.h"
#include "programmer/jobs/job_runner.h"
#include "programmer/strings/string_table.h"
#include "programmer/strings/text_ids.h"
#include "programmer/window/dialog_units.h"
#include "programmer/window/window_texts.h"

namespace {

constexpr int kWidth = 281;
constexpr int kHeight = 198;
constexpr int kConfigGroup = 1082;
constexpr int kFormatGroup = 1083;
constexpr int kAddressLabel = 1073;
constexpr int kNumberLabel = 1074;
constexpr int kPlaceAsLabel = 1075;
constexpr int kInMemoryLabel = 1076;
constexpr int kCurrentLabel = 1077;
constexpr size_t kMaxBoxText = 254;
const char kUnknown[] = "???";

QString Text(int controlId) { return Caption(kSerializationTemplate, controlId); }

// The box's text as UTF-8 bytes, at most 254 of them as the template's box allows.
std::string BoxText(const QLineEdit* box) { return box->text().toStdString().substr(0, kMaxBoxText); }

QString ChooseSprj(QWidget* parent, bool save) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setDefaultSuffix("sprj");
  dialog.setNameFilters({WindowText(TextSerialConfigFilter), WindowText(TextAllFilesFilter)});
  // Names without a dot are files too: the second bracket holds the patterns, kept out of sight.
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

}  // namespace

SerializationDialog::SerializationDialog(JobRunner& runner, ExchangeMessage& exchange)
    : runner_(runner), exchange_(exchange) {
  ResetSerialConfig(config_);
  ChooseOpenPath = [](QWidget* parent) { return ChooseSprj(parent, false); };
  ChooseSavePath = [](QWidget* parent) { return ChooseSprj(parent, true); };
}

SerializationDialog::~SerializationDialog() {
  // Gone with the main window: nobody is left to tell.
  delete window_;
}

void SerializationDialog::Open(QWidget* owner) {
  if (!window_) BuildWindow(owner);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void SerializationDialog::BuildWindow(QWidget* owner) {
  auto* dialog = new QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                        Qt::WindowCloseButtonHint);
  window_ = dialog;
  dialog->setObjectName(QString("id%1").arg(kSerializationTemplate));
  dialog->setWindowTitle(Text(0));
  dialog->setFont(DialogUnits::DialogFont());
  const DialogUnits u(dialog->font());
  dialog->setFixedSize(u.X(kWidth), u.Y(kHeight));

  auto label = [&](int id, int x, int y, int cx, int cy, const QString& text = {}) {
    QLabel* l = MakeControl<QLabel>(dialog, u, id, x, y, cx, cy);
    l->setText(text);
    return l;
  };
  auto button = [&](int id, int x, int y, int cx, int cy) {
    QPushButton* b = MakeControl<QPushButton>(dialog, u, id, x, y, cx, cy);
    b->setText(Text(id));
    b->setAutoDefault(false);
    return b;
  };
  auto edit = [&](int id, int x, int y, int cx, int cy, bool readOnly) {
    QLineEdit* e = MakeControl<QLineEdit>(dialog, u, id, x, y, cx, cy);
    e->setReadOnly(readOnly);
    return e;
  };

  MakeControl<QGroupBox>(dialog, u, kConfigGroup, 7, 4, 267, 47)->setTitle(Text(kConfigGroup));
  path_ = edit(IdSerialPath, 14, 16, 253, 12, true);
  QPushButton* newButton = button(IdSerialNew, 14, 32, 50, 14);
  QPushButton* openButton = button(IdSerialOpen, 68, 32, 50, 14);
  QPushButton* saveButton = button(IdSerialSave, 122, 32, 50, 14);

  MakeControl<QGroupBox>(dialog, u, kFormatGroup, 7, 55, 267, 119)->setTitle(Text(kFormatGroup));
  label(kAddressLabel, 14, 70, 66, 8, Text(kAddressLabel));
  address_ = edit(IdSerialAddress, 82, 68, 72, 12, false);
  addressError_ = label(IdSerialAddressError, 158, 70, 109, 8);
  label(kNumberLabel, 14, 86, 66, 8, Text(kNumberLabel));
  serialText_ = edit(IdSerialText, 82, 84, 72, 12, false);
  serialError_ = label(IdSerialTextError, 158, 86, 109, 8);
  label(kPlaceAsLabel, 14, 102, 66, 8, Text(kPlaceAsLabel));
  placeAs_ = MakeControl<QComboBox>(dialog, u, IdSerialPlaceAs, 82, 100, 72, 60);
  for (const char* name : kSerialPlacementNames) placeAs_->addItem(QString::fromLatin1(name));
  // The template's height is the dropped-down list's; closed, the list is as high as its text.
  placeAs_->resize(placeAs_->width(), std::min(placeAs_->sizeHint().height(), u.Y(14)));
  size_ = label(IdSerialSize, 158, 102, 109, 8);
  label(kInMemoryLabel, 14, 122, 66, 8, Text(kInMemoryLabel));
  inMemory_ = edit(IdSerialInMemory, 82, 120, 120, 12, true);
  read_ = button(IdSerialRead, 207, 119, 60, 14);
  label(kCurrentLabel, 14, 140, 66, 8, Text(kCurrentLabel));
  current_ = edit(IdSerialCurrent, 82, 138, 120, 12, true);
  write_ = button(IdSerialWrite, 207, 137, 60, 14);
  QPushButton* inc = button(IdSerialInc, 82, 154, 58, 14);
  QPushButton* dec = button(IdSerialDec, 144, 154, 58, 14);
  QPushButton* ok = button(IdSerialOk, 217, 179, 57, 14);
  ok->setDefault(true);

  connect(address_, &QLineEdit::textChanged, this, [this] { AddressChanged(); });
  connect(serialText_, &QLineEdit::textChanged, this, [this] { SerialTextChanged(); });
  connect(placeAs_, &QComboBox::currentIndexChanged, this, [this](int index) { PlacementChanged(index); });
  connect(inc, &QPushButton::clicked, this, [this] { Count(true); });
  connect(dec, &QPushButton::clicked, this, [this] { Count(false); });
  connect(newButton, &QPushButton::clicked, this, [this] { NewConfiguration(); });
  connect(openButton, &QPushButton::clicked, this, [this] { OpenConfiguration(); });
  connect(saveButton, &QPushButton::clicked, this, [this] { SaveConfiguration(); });
  connect(read_, &QPushButton::clicked, this, [this] { RequestJob(NotifyReadSerial); });
  connect(write_, &QPushButton::clicked, this, [this] { RequestJob(NotifyWriteSerial); });
  connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  // OK, the close box and Esc all end here.
  connect(dialog, &QDialog::finished, this, [this] { Closed(); });

  ignoreTextChange_ = false;
  ShowConfiguration();
  SetJobRunning(jobRunning_);
  ShowDeviceSerial();
  if (owner) dialog->move(owner->geometry().center() - dialog->rect().center());
}

void SerializationDialog::ShowConfiguration() {
  // Taken first: a new placement parses the text still in the box, which must not replace the
  // configuration's own.
  const QString text = QString::fromStdString(config_.SerialText);
  if (IsKnownPlacement(config_.Placement)) placeAs_->setCurrentIndex(config_.Placement);
  address_->setText("0x" + QString::number(config_.Address, 16).toUpper());
  if (serialText_->text() == text) {
    // An unchanged text raises no change event; the configuration under it may still be new.
    SerialTextChanged();
  } else {
    serialText_->setText(text);
  }
}

void SerializationDialog::AddressChanged() {
  const ParsedNumber parsed = ParseNumber(BoxText(address_), 0, 0);
  if (parsed.ok) {
    config_.Address = parsed.value;
    addressError_->clear();
  } else {
    addressError_->setText(WindowText(TextInvalidInput));
  }
  inMemory_->setText(kUnknown);
}

void SerializationDialog::SerialTextChanged() {
  if (ignoreTextChange_) {
    ignoreTextChange_ = false;
    return;
  }
  if (ParseSerial(state_, BoxText(serialText_), true)) {
    serialError_->clear();
    current_->setText(QString::fromStdString(config_.SerialText));
  } else {
    serialError_->setText(WindowText(TextInvalidInput));
    current_->setText(kUnknown);
  }
  ShowSize();
}

void SerializationDialog::ShowSize() {
  size_->setText(QString::fromStdString(FormatText(TextSerialSize, static_cast<int>(SerialSize(config_)))));
}

void SerializationDialog::PlacementChanged(int index) {
  if (index < 0) return;
  config_.Placement = index;
  SerialTextChanged();
}

void SerializationDialog::Count(bool up) {
  if (up) {
    NextSerial(state_);
  } else {
    PreviousSerial(state_);
  }
  FormatSerial(state_);
  const QString text = QString::fromStdString(config_.SerialText);
  current_->setText(text);
  // A number that outgrows its digits makes the text longer.
  ShowSize();
  // Only a text that differs raises the change event that would clear the flag.
  if (serialText_->text() != text) {
    ignoreTextChange_ = true;
    serialText_->setText(text);
  }
}

void SerializationDialog::NewConfiguration() {
  ResetSerialConfig(config_);
  path_->clear();
  ShowConfiguration();
}

void SerializationDialog::OpenConfiguration() {
  const QString path = ChooseOpenPath ? ChooseOpenPath(window_) : QString();
  if (!path.isEmpty()) {
    path_->setText(path);
    LoadSerialConfig(path.toStdString(), config_);
  }
  ShowConfiguration();
}

void SerializationDialog::SaveConfiguration() {
  const QString path = ChooseSavePath ? ChooseSavePath(window_) : QString();
  if (path.isEmpty()) return;
  path_->setText(path);
  SaveSerialConfig(path.toStdString(), config_);
}

void SerializationDialog::RequestJob(uint32_t code) {
  // The buttons are disabled while a job runs; the worker may still be reading the buffer.
  if (jobRunning_) return;
  PlaceSerial(state_, request_);
  runner_.serialBuffer = request_.buffer.data();
  runner_.serialLength = request_.length;
  runner_.serialAddress = request_.address;
  exchange_.Send(code, 0);
}

void SerializationDialog::ShowDeviceSerial() {
  if (!window_) return;
  // Only a buffer this dialog handed to the runner holds its device's answer.
  request_.result = runner_.serialBuffer == request_.buffer.data() && runner_.report.serialResult;
  inMemory_->setText(QString::fromStdString(RenderSerial(state_, request_)));
}

void SerializationDialog::SetJobRunning(bool running) {
  jobRunning_ = running;
  if (!window_) return;
  read_->setEnabled(!running);
  write_->setEnabled(!running);
}

void SerializationDialog::Closed() {
  // The owner then enables its command again.
  if (window_) window_->deleteLater();
  window_ = nullptr;
  exchange_.Post(NotifyJobState, 0);
}
