#pragma once
// The configurator's one window: open a tracker firmware image, edit the settings it carries, save a
// patched copy or hand "bb-out.txt" to the programmer. The controls are the working copy of the
// settings record; the record logic lives in the core.
#include <QWidget>
#include <functional>
#include <string_view>
#include <vector>

#include "configurator/programmer_launch.h"
#include "configurator/settings_block.h"
#include "configurator/version.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace kestrel {

class TForm2;

inline constexpr const char* MainCaption = "Geo 04/06 programmer v10.00";
static_assert(std::string_view(MainCaption).ends_with(KestrelVersion));

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // What only a person can answer. Each defaults to the real dialog; tests put their own in.
  // An empty path means the dialog was cancelled.
  std::function<QString()> ChooseOpenFile;
  std::function<QString(const QString& preset)> ChooseSaveFile;
  std::function<void(const QString& text)> ShowMessage;
  // Starts the programmer; answers why not when it cannot.
  std::function<TextResult(const std::vector<std::string>& commandLine)> LaunchProgrammer;

  void Button2Click();
  // Opens a firmware file as "File" does after its dialog: `kestrel FILE` starts with this.
  void OpenFile(const QString& path);
  void Button3Click();
  void Button5Click();
  void ComboBox2Change();
  void CheckBox1Click(bool checked);
  void Button4Click();
  // Copies the input to OutputFileName unless the names are equal, then stores the controls there.
  bool MakeFile();

  // The controls as a settings value, and the other way round.
  SettingsBlock ReadControls() const;
  void ShowSettings(const SettingsBlock& block);

  TForm2* HelpWindow() const { return Form2; }

  QPushButton* Button2;
  QLabel* LabelUnit;
  QSpinBox* CSpinEdit1;
  QGroupBox* GroupBox5;
  QComboBox* ComboBox4;
  QCheckBox* CheckBox19;
  QComboBox* ComboBox1;
  QComboBox* ComboBox3;
  QPushButton* Button4;
  QGroupBox* GroupBox1;
  QComboBox* ComboBox2;
  QLineEdit* Edit3;
  QLineEdit* Edit4;
  QLineEdit* Edit5;
  QLineEdit* Edit6;
  QLineEdit* Edit2;
  QLineEdit* Edit9;
  QLineEdit* Edit10;
  QGroupBox* GroupBox4;
  QLineEdit* Edit1;
  QLineEdit* Edit7;
  QLineEdit* Edit8;
  QCheckBox* CheckBox11;
  QLineEdit* Edit11;
  QGroupBox* GroupBox3;
  QCheckBox* CheckBox2;
  QCheckBox* CheckBox3;
  QCheckBox* CheckBox4;
  QCheckBox* CheckBox5;
  QCheckBox* CheckBox6;
  QCheckBox* CheckBox7;
  QCheckBox* CheckBox13;
  QCheckBox* CheckBox12;
  QGroupBox* GroupBox2;
  QCheckBox* CheckBox15;
  QCheckBox* CheckBox1;
  QLineEdit* Edit17;
  QCheckBox* CheckBox16;
  QCheckBox* CheckBox8;
  QLineEdit* Edit13;
  QCheckBox* CheckBox17;
  QCheckBox* CheckBox9;
  QLineEdit* Edit14;
  QCheckBox* CheckBox18;
  QCheckBox* CheckBox10;
  QLineEdit* Edit15;
  QCheckBox* CheckBox14;
  QLineEdit* Edit16;
  QGroupBox* RadioGroup1;
  QRadioButton* RadioButton1;
  QRadioButton* RadioButton2;
  QPushButton* Button3;
  QPushButton* Button1;

 private:
  struct FlagBox {
    QCheckBox* box;
    std::uint8_t SettingsBlock::*flags;
    std::uint8_t bit;
  };
  std::vector<FlagBox> FlagBoxes() const;
  std::array<QLineEdit*, SmsTextCount> SmsEdits() const;

  TForm2* Form2;
};

}  // namespace kestrel
