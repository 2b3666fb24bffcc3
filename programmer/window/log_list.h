#pragma once
// The log: one time-stamped line per step or message, newest at the bottom and selected. The lines
// are kept as text and the visible ones painted straight from it, so a long log costs its text and
// a new line costs the same however many came before it.
#include <QAbstractScrollArea>
#include <QString>
#include <QStringList>

class LogList : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit LogList(QWidget* parent = nullptr);

  // "hh:mm:ss  text" in local time, selected and scrolled into view.
  void AddLine(const QString& text);
  // Appends to the last line, which becomes the selected one; nothing when the log is empty.
  void AppendToLastLine(const QString& text);
  // Puts the selected line on the clipboard; with none selected the clipboard is left alone.
  void CopySelection();

  int LineCount() const { return static_cast<int>(lines_.size()); }
  QString Line(int n) const { return n >= 0 && n < LineCount() ? lines_[n] : QString(); }
  // The selected line, -1 for none.
  int SelectedLine() const { return selected_; }
  void SelectLine(int n);
  // The first line in view and how many fit.
  int FirstVisibleLine() const;
  int VisibleLines() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int LineHeight() const;
  void UpdateScrollRange();
  void ScrollTo(int line);
  // The scroll bar follows the lines at the next turn of the loop, once for a burst of lines.
  void ScheduleFollow();
  void Follow();

  QStringList lines_;
  int selected_ = -1;
  bool followPending_ = false;
};
