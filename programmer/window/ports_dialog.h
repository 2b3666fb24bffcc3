#pragma once
// Which device each port name of the lists stands for: COM1 to COM7 and LPT1 to LPT3, each mapped
// to a device this machine has, to the simulator, or to nothing (the default rule). Kept in the
// port map of the settings, where burnixc --map-port writes too, so both front ends agree.
#include <QDialog>
#include <vector>

class QComboBox;
class QLabel;

class PortsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit PortsDialog(QWidget* parent);

  // Stores the changed mappings; stays open, saying so, when the settings cannot be written.
  void accept() override;

  // The list of one port name ("COM7"); null for a name the dialog does not map.
  QComboBox* List(const QString& portName) const;

 private:
  struct Row {
    QString name;
    QComboBox* list;
    QString stored;  // the mapping when the dialog opened; empty for none
  };

  void ShowProblems();

  std::vector<Row> rows_;
  QLabel* problems_;
};

// Opens the dialog modally; true when OK stored the mappings.
bool RunPortsDialog(QWidget* parent);
