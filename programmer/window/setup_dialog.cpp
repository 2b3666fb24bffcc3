#include "programmer/window/setup_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <cstring>

#include "programmer/jobs/job_runner.h"
#include "programmer/shell/adapter_kinds.h"
#include "programmer/shell/port_target.h"
#include "programmer/window/dialog_units.h"
#include "programmer/window/ports_dialog.h"
#include "programmer/window/window_texts.h"

namespace {

// A control of the template with its caption from the texts in use.
template <typename Control>
Control* MakeCaptioned(QWidget* parent, const DialogUnits& u, int id, int x, int y, int cx, int cy) {
  auto* control = MakeControl<Control>(parent, u, id, x, y, cx, cy);
  control->setText(Caption(kSetupTemplate, id));
  return control;
}

QGroupBox* Group(QWidget* parent, const DialogUnits& u, int id, int x, int y, int cx, int cy) {
  auto* group = MakeControl<QGroupBox>(parent, u, id, x, y, cx, cy);
  group->setTitle(Caption(kSetupTemplate, id));
  return group;
}

QComboBox* PortList(QWidget* parent, const DialogUnits& u, int id, int x, int y, const QStringList& entries,
                    const char* stored) {
  auto* list = MakeControl<QComboBox>(parent, u, id, x, y, 50, 13);
  list->addItems(entries);
  // The first entry that begins with the stored name; a name that none begins with shows the first.
  list->setCurrentIndex(0);
  const QString name = QString::fromUtf8(stored);
  for (int i = 0; i < list->count(); ++i) {
    if (list->itemText(i).startsWith(name, Qt::CaseInsensitive)) {
      list->setCurrentIndex(i);
      break;
    }
  }
  return list;
}

QStringList Numbered(const char* format, int count) {
  QStringList entries;
  for (int n = 1; n <= count; ++n) entries << QString::asprintf(format, n);
  return entries;
}

// The setting that keeps a kind's port.
auto StoredPort(ProgrammerSettings& settings, AdapterKind kind) -> char (&)[kPortNameSize] {
  return settings.*FindAdapterKind(kind)->port;
}

void StorePort(const QComboBox* list, char (&port)[kPortNameSize]) {
  if (list->currentIndex() < 0) return;
  const QByteArray text = list->currentText().toUtf8();
  std::strncpy(port, text.constData(), kPortNameSize - 1);
  port[kPortNameSize - 1] = '\0';
}

}  // namespace

SetupDialog::SetupDialog(QWidget* parent, ProgrammerSettings& settings)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      settings_(settings) {
  setObjectName("id104");
  setWindowTitle(Caption(kSetupTemplate, 0));
  setFont(DialogUnits::DialogFont());
  const DialogUnits u(font());
  setFixedSize(u.X(367), u.Y(251));

  // Group boxes first, so the controls they frame lie above them.
  Group(this, u, 1078, 4, 5, 358, 62);
  Group(this, u, 1079, 4, 69, 118, 79);
  Group(this, u, 1080, 131, 69, 231, 79);
  Group(this, u, 1081, 4, 150, 358, 31);
  Group(this, u, 1092, 4, 183, 358, 45);

  bsl_ = MakeCaptioned<QRadioButton>(this, u, 1031, 15, 18, 34, 10);
  bslPort_ = PortList(this, u, 1030, 53, 17, Numbered("COM%d", 7), StoredPort(settings, AdapterBsl));
  bslPatch_ = MakeCaptioned<QCheckBox>(this, u, 1041, 108, 18, 85, 10);
  bslInvRst_ = MakeCaptioned<QCheckBox>(this, u, 1087, 196, 18, 52, 10);
  bslInvTst_ = MakeCaptioned<QCheckBox>(this, u, 1088, 251, 18, 48, 10);
  bslHispeed_ = MakeCaptioned<QCheckBox>(this, u, 1089, 302, 17, 56, 10);

  fet_ = MakeCaptioned<QRadioButton>(this, u, 1033, 15, 33, 34, 10);
  fetPort_ = PortList(this, u, 1032, 53, 32, Numbered("LPT%d", 3) << "TIUSB", StoredPort(settings, AdapterFet));
  fetText_ = MakeCaptioned<QLabel>(this, u, 1066, 108, 34, 158, 8);
  fetApplyVcc_ = MakeCaptioned<QCheckBox>(this, u, 1090, 269, 33, 89, 10);

  raw_ = MakeCaptioned<QRadioButton>(this, u, 1036, 15, 48, 34, 10);
  rawPort_ = PortList(this, u, 1035, 53, 47, Numbered("LPT%d", 7), StoredPort(settings, AdapterRaw));
  rawText_ = MakeCaptioned<QLabel>(this, u, 1067, 108, 49, 250, 8);

  autoReload_ = MakeCaptioned<QCheckBox>(this, u, 1044, 15, 84, 103, 10);
  autoErase_ = MakeCaptioned<QCheckBox>(this, u, 1037, 15, 96, 103, 10);
  autoBlankCheck_ = MakeCaptioned<QCheckBox>(this, u, 1038, 15, 108, 103, 10);
  autoProgram_ = MakeCaptioned<QCheckBox>(this, u, 1039, 15, 120, 103, 10);
  autoVerify_ = MakeCaptioned<QCheckBox>(this, u, 1040, 15, 132, 103, 10);

  multipleInstances_ = MakeCaptioned<QCheckBox>(this, u, 1026, 138, 84, 220, 10);
  autoDetect_ = MakeCaptioned<QCheckBox>(this, u, 1043, 138, 96, 220, 10);
  gapRemove_ = MakeCaptioned<QCheckBox>(this, u, 1042, 138, 108, 220, 10);

  eraseInfo_ = MakeCaptioned<QCheckBox>(this, u, 1025, 15, 162, 150, 10);

  MakeCaptioned<QLabel>(this, u, 1093, 15, 195, 24, 8);
  MakeCaptioned<QLabel>(this, u, 1094, 15, 205, 24, 8);
  MakeCaptioned<QLabel>(this, u, 1095, 15, 215, 24, 8);
  bslTarget_ = MakeControl<QLabel>(this, u, 1096, 42, 195, 250, 8);
  fetTarget_ = MakeControl<QLabel>(this, u, 1097, 42, 205, 250, 8);
  rawTarget_ = MakeControl<QLabel>(this, u, 1098, 42, 215, 250, 8);
  kindLines_ = {{{AdapterBsl, bsl_, bslPort_, bslTarget_},
                 {AdapterFet, fet_, fetPort_, fetTarget_},
                 {AdapterRaw, raw_, rawPort_, rawTarget_}}};
  auto* ports = MakeCaptioned<QPushButton>(this, u, 1091, 300, 198, 55, 14);
  connect(ports, &QPushButton::clicked, this, [this] {
    if (RunPortsDialog(this)) ShowPortTargets();
  });

  auto* ok = MakeCaptioned<QPushButton>(this, u, 1, 99, 233, 50, 14);
  auto* cancel = MakeCaptioned<QPushButton>(this, u, 2, 165, 233, 50, 14);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &SetupDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &SetupDialog::reject);

  // Exactly one adapter: a kind without a line shows as RAW.
  QRadioButton* chosen = raw_;
  for (const KindLine& line : kindLines_) {
    if (settings.adapterType == static_cast<uint32_t>(line.kind)) chosen = line.radio;
  }
  chosen->setChecked(true);

  bslPatch_->setChecked(settings.bslPatch);
  bslInvRst_->setChecked(settings.bslInvRst);
  bslInvTst_->setChecked(settings.bslInvTst);
  bslHispeed_->setChecked(settings.bslHispeed);
  fetApplyVcc_->setChecked(settings.fetApplyVcc);
  autoReload_->setChecked(settings.autoProgramm & JobReloadFile);
  autoErase_->setChecked(settings.autoProgramm & JobErase);
  autoBlankCheck_->setChecked(settings.autoProgramm & JobBlankCheck);
  autoProgram_->setChecked(settings.autoProgramm & JobProgram);
  autoVerify_->setChecked(settings.autoProgramm & JobVerify);
  multipleInstances_->setChecked(!settings.oneInstance);
  autoDetect_->setChecked(settings.autoDetect);
  gapRemove_->setChecked(settings.gapRemove);
  eraseInfo_->setChecked(settings.eraseInfo);

  ApplyEnableRule();
  ShowPortTargets();
  for (const KindLine& line : kindLines_) {
    connect(line.ports, &QComboBox::currentIndexChanged, this, &SetupDialog::ShowPortTargets);
    connect(line.radio, &QRadioButton::toggled, this, &SetupDialog::ApplyEnableRule);
  }
}

void SetupDialog::ApplyEnableRule() {
  const bool bsl = bsl_->isChecked();
  const bool fet = fet_->isChecked();
  const bool raw = raw_->isChecked();
  for (QWidget* control : std::initializer_list<QWidget*>{bslPort_, bslPatch_, bslInvRst_, bslInvTst_, bslHispeed_})
    control->setEnabled(bsl);
  for (QWidget* control : std::initializer_list<QWidget*>{fetPort_, fetText_, fetApplyVcc_}) control->setEnabled(fet);
  for (QWidget* control : std::initializer_list<QWidget*>{rawPort_, rawText_}) control->setEnabled(raw);
}

void SetupDialog::ShowPortTargets() {
  for (const KindLine& kind : kindLines_) {
    const QString name = kind.ports->currentText();
    const QString target = QString::fromStdString(DescribePortTarget(kind.kind, name.toStdString()));
    const QString line = name + (target.startsWith(u'\u2192') ? "  " : ": ") + target;
    // A long device path gives way in its middle; the whole line is the tooltip.
    kind.target->setText(kind.target->fontMetrics().elidedText(line, Qt::ElideMiddle, kind.target->width()));
    kind.target->setToolTip(line);
  }
}

void SetupDialog::accept() {
  uint32_t chosen = AdapterRaw;
  for (const KindLine& line : kindLines_) {
    StorePort(line.ports, StoredPort(settings_, line.kind));
    if (line.radio->isChecked()) chosen = line.kind;
  }
  settings_.adapterType = chosen;
  uint32_t autoFlags = 0;
  if (autoErase_->isChecked()) autoFlags |= JobErase;
  if (autoBlankCheck_->isChecked()) autoFlags |= JobBlankCheck;
  if (autoProgram_->isChecked()) autoFlags |= JobProgram;
  if (autoVerify_->isChecked()) autoFlags |= JobVerify;
  if (autoReload_->isChecked()) autoFlags |= JobReloadFile;
  settings_.autoProgramm = autoFlags;
  settings_.autoDetect = autoDetect_->isChecked();
  settings_.gapRemove = gapRemove_->isChecked();
  settings_.eraseInfo = eraseInfo_->isChecked();
  settings_.bslPatch = bslPatch_->isChecked();
  settings_.bslInvRst = bslInvRst_->isChecked();
  settings_.bslInvTst = bslInvTst_->isChecked();
  settings_.bslHispeed = bslHispeed_->isChecked();
  settings_.fetApplyVcc = fetApplyVcc_->isChecked();
  settings_.oneInstance = !multipleInstances_->isChecked();
  QDialog::accept();
}

bool RunSetupDialog(QWidget* parent, ProgrammerSettings& settings) {
  SetupDialog dialog(parent, settings);
  return dialog.exec() == QDialog::Accepted;
}
