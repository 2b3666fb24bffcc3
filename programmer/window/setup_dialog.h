#pragma once
// Setup: the adapter with its port and options, the Auto job and the file options. Works on the
// window's settings record and writes into it only on OK; the caller stores and applies them.
// Below the options, where each port list leads on this machine, and the Ports dialog that maps
// the names to devices (stored at once, as burnixc --map-port does).
#include <QDialog>
#include <array>

#include "programmer/adapters/target_adapter.h"
#include "programmer/shell/programmer_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;

class SetupDialog : public QDialog {
  Q_OBJECT

 public:
  SetupDialog(QWidget* parent, ProgrammerSettings& settings);

  // OK: every control's value into the record, disabled ones too, then close.
  void accept() override;

 private:
  void ApplyEnableRule();
  // The "→" line of each list: where its selected name leads right now.
  void ShowPortTargets();

  // One line of the template per adapter kind.
  struct KindLine {
    AdapterKind kind;
    QRadioButton* radio;
    QComboBox* ports;
    QLabel* target;  // where the list's name leads
  };

  ProgrammerSettings& settings_;
  QRadioButton* bsl_;
  QRadioButton* fet_;
  QRadioButton* raw_;
  QComboBox* bslPort_;
  QComboBox* fetPort_;
  QComboBox* rawPort_;
  QCheckBox* bslPatch_;
  QCheckBox* bslInvRst_;
  QCheckBox* bslInvTst_;
  QCheckBox* bslHispeed_;
  QLabel* fetText_;
  QCheckBox* fetApplyVcc_;
  QLabel* rawText_;
  QCheckBox* autoReload_;
  QCheckBox* autoErase_;
  QCheckBox* autoBlankCheck_;
  QCheckBox* autoProgram_;
  QCheckBox* autoVerify_;
  QCheckBox* multipleInstances_;
  QCheckBox* autoDetect_;
  QCheckBox* gapRemove_;
  QCheckBox* eraseInfo_;
  QLabel* bslTarget_;
  QLabel* fetTarget_;
  QLabel* rawTarget_;
  std::array<KindLine, 3> kindLines_;
};

// Opens Setup modally over parent; true when OK wrote the dialog's values into settings, false on
// Cancel, which leaves the record as it was.
bool RunSetupDialog(QWidget* parent, ProgrammerSettings& settings);
