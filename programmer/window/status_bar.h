#pragma once
// The bar under the log: the adapter in pane 0, the status text in pane 1 (red after an error),
// and a progress bar over pane 2 while a job reports progress.
#include <QColor>
#include <QString>
#include <QWidget>

class QProgressBar;

class StatusBar : public QWidget {
  Q_OBJECT

 public:
  // Right edges of panes 0 and 1 in pixels; pane 2 runs to the bar's right edge.
  static constexpr int kPaneEdges[2] = {70, 330};
  static const QColor kErrorColour;

  explicit StatusBar(QWidget* parent = nullptr);

  void SetAdapterText(const QString& text);
  void SetStatusText(const QString& text);
  void SetErrorMark(bool on);

  // The progress bar over pane 2, range 0 to the low 16 bits of end. A second begin replaces the
  // bar that is there.
  void ProgressBegin(uint32_t end);
  // Advances by the step (10); past the end it starts again from 0.
  void ProgressStep();
  void ProgressPosition(uint32_t position);
  void ProgressEnd();

  const QString& AdapterText() const { return adapterText_; }
  const QString& StatusText() const { return statusText_; }
  bool ErrorMark() const { return errorMark_; }
  QColor StatusColour() const { return errorMark_ ? kErrorColour : normalColour_; }
  // The bar, or null between jobs.
  QProgressBar* Progress() const { return progress_; }
  QRect PaneRect(int pane) const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  static constexpr int kProgressStep = 10;

  QString adapterText_;
  QString statusText_;
  bool errorMark_ = false;
  QColor normalColour_;
  QProgressBar* progress_ = nullptr;
};
