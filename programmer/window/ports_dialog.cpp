#include "programmer/window/ports_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "platform/port_devices.h"
#include "platform/port_schemes.h"
#include "platform/registry_ports.h"
#include "programmer/adapters/device_catalogue.h"
#include "programmer/adapters/serial_port.h"
#include "programmer/shell/port_target.h"
#include "programmer/strings/string_table.h"
#include "programmer/strings/text_ids.h"
#include "programmer/window/dialog_units.h"
#include "programmer/window/window_texts.h"

namespace {

// The simulators' port scheme, registered by the program's main where it has them.
constexpr const char* kSimulatorScheme = "sim";
constexpr int kHeading = 1122;
constexpr int kFirstLabel = 1101;
constexpr int kFirstList = 1111;
constexpr int kProblems = 1121;
constexpr int kValueRole = Qt::UserRole;
constexpr int kProblemRole = Qt::UserRole + 1;

QString Text(int id, const std::string& argument) {
  return QString::fromStdString(FormatText(id, argument.c_str()));
}

// The entries of one port name's list: the default rule, the mapping kept now if this machine lacks
// its device, the devices of the name's kind, then the simulator.
void FillList(QComboBox* list, const QString& name, const QString& stored, const std::vector<AvailablePort>& devices) {
  const bool parallel = name.startsWith("LPT");
  list->addItem(Text(TextDefaultPortDevice, DefaultPortDevice(name.toStdString())), QString());
  for (const AvailablePort& device : devices) {
    if ((device.kind == PortDeviceKind::Parallel) != parallel) continue;
    QString text = QString::fromStdString(device.label);
    QString problem;
    if (!device.mayOpen) {
      text += " \u2014 " + WindowText(TextNoAccess);
      problem = QString::fromStdString(
          SerialOpenFailureText(SerialOpenError::PermissionDenied, device.path, device.group));
    }
    list->addItem(text, QString::fromStdString(device.path));
    list->setItemData(list->count() - 1, QString::fromStdString(device.path), Qt::ToolTipRole);
    list->setItemData(list->count() - 1, problem, kProblemRole);
  }
  // The simulators, where this program has them.
  if (FindPortScheme(kSimulatorScheme)) {
    list->addItem(WindowText(TextSimulator), QString(kSimulatorScheme));
    for (const char* row : DeviceNames()) list->addItem(Text(TextSimulatorDevice, row), QString("%1:%2").arg(kSimulatorScheme, row));
  }

  int selected = stored.isEmpty() ? 0 : list->findData(stored);
  if (selected < 0 && !stored.isEmpty()) {
    // Kept as it is unless the user picks another: a cable may just be unplugged.
    list->insertItem(1, Text(TextNotPresent, stored.toStdString()), stored);
    selected = 1;
  }
  list->setCurrentIndex(selected);
  // The popup shows whole entries even where the list itself is narrower.
  list->view()->setMinimumWidth(list->view()->sizeHintForColumn(0) + 24);
}

}  // namespace

PortsDialog::PortsDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName("id110");
  setWindowTitle(Caption(kPortsTemplate, 0));
  setFont(DialogUnits::DialogFont());
  const DialogUnits u(font());
  setFixedSize(u.X(320), u.Y(212));

  MakeControl<QLabel>(this, u, kHeading, 7, 7, 306, 8)->setText(Caption(kPortsTemplate, kHeading));

  const auto mappings = ReadPortMappings();
  const auto devices = ListAvailablePorts();
  QStringList names;
  for (int n = 1; n <= 7; ++n) names << QString("COM%1").arg(n);
  for (int n = 1; n <= 3; ++n) names << QString("LPT%1").arg(n);
  for (int i = 0; i < names.size(); ++i) {
    const int y = 20 + 14 * i;
    auto* label = MakeControl<QLabel>(this, u, kFirstLabel + i, 7, y + 2, 24, 8);
    label->setText(names[i]);
    auto* list = MakeControl<QComboBox>(this, u, kFirstList + i, 34, y, 279, 13);
    label->setBuddy(list);
    QString stored;
    for (const auto& [mappedName, path] : mappings) {
      if (names[i].compare(QString::fromStdString(mappedName), Qt::CaseInsensitive) == 0) stored = QString::fromStdString(path);
    }
    FillList(list, names[i], stored, devices);
    rows_.push_back({names[i], list, stored});
    connect(list, &QComboBox::currentIndexChanged, this, &PortsDialog::ShowProblems);
  }

  problems_ = MakeControl<QLabel>(this, u, kProblems, 7, 163, 306, 24);
  problems_->setWordWrap(true);
  problems_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  problems_->setTextFormat(Qt::PlainText);

  auto* ok = MakeControl<QPushButton>(this, u, 1, 105, 192, 50, 14);
  ok->setText(Caption(kPortsTemplate, 1));
  ok->setDefault(true);
  auto* cancel = MakeControl<QPushButton>(this, u, 2, 165, 192, 50, 14);
  cancel->setText(Caption(kPortsTemplate, 2));
  connect(ok, &QPushButton::clicked, this, &PortsDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &PortsDialog::reject);
  ShowProblems();
}

QComboBox* PortsDialog::List(const QString& portName) const {
  for (const Row& row : rows_) {
    if (row.name.compare(portName, Qt::CaseInsensitive) == 0) return row.list;
  }
  return nullptr;
}

// Why a chosen device would fail, one line per port name, before a job finds out.
void PortsDialog::ShowProblems() {
  QStringList lines;
  for (const Row& row : rows_) {
    const QString problem = row.list->currentData(kProblemRole).toString();
    if (!problem.isEmpty()) lines << row.name + ": " + problem;
  }
  problems_->setText(lines.join("\n"));
}

void PortsDialog::accept() {
  bool stored = true;
  for (Row& row : rows_) {
    const QString value = row.list->currentData(kValueRole).toString();
    if (value == row.stored) continue;
    const std::string name = row.name.toStdString();
    const bool done = value.isEmpty() ? RemovePortMapping(name) : StorePortMapping(name, value.toStdString());
    if (done) row.stored = value;
    stored = stored && done;
  }
  if (!stored) {
    problems_->setText(WindowText(TextCouldNotStore));
    return;
  }
  QDialog::accept();
}

bool RunPortsDialog(QWidget* parent) {
  PortsDialog dialog(parent);
  return dialog.exec() == QDialog::Accepted;
}
