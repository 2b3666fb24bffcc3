#pragma once
// The log: one time-stamped line per step or message, newest at the bottom and selected. The
// lines are kept as text in a list model, so a long log costs its text and nothing per line.
#include <QListView>
#include <QString>
#include <QStringList>

class LogLineModel;

class LogList : public QListView {
  Q_OBJECT

 public:
  explicit LogList(QWidget* parent = nullptr);
  ~LogList() override;

  // "hh:mm:ss  text" in local time, selected and scrolled into view.
  void AddLine(const QString& text);
  // Appends to the last line, which stays selected; nothing when the log is empty.
  void AppendToLastLine(const QString& text);
  // Puts the selected line on the clipboard; with none selected the clipboard is left alone.
  void CopySelection();

  int LineCount() const;
  QString Line(int n) const;
  // The selected line, -1 for none.
  int SelectedLine() const;

 private:
  void SelectLast();

  LogLineModel* model_;
};
