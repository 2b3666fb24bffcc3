#include "programmer/window/status_bar.h"

#include <QPainter>
#include <QProgressBar>
#include <QStyle>
#include <QStyleOptionFrame>

const QColor StatusBar::kErrorColour(244, 0, 0);

namespace {
// Room between a pane's frame and its text.
constexpr int kTextMargin = 3;
}  // namespace

StatusBar::StatusBar(QWidget* parent) : QWidget(parent), normalColour_(palette().color(QPalette::WindowText)) {}

QRect StatusBar::PaneRect(int pane) const {
  const int left = pane == 0 ? 0 : kPaneEdges[pane - 1];
  const int right = pane < 2 ? kPaneEdges[pane] : width();
  return QRect(left, 0, std::max(0, right - left - 2), height());
}

QSize StatusBar::sizeHint() const { return QSize(kPaneEdges[1] + 100, fontMetrics().height() + 6); }

void StatusBar::SetAdapterText(const QString& text) {
  adapterText_ = text;
  update();
}

void StatusBar::SetStatusText(const QString& text) {
  statusText_ = text;
  update();
}

void StatusBar::SetErrorMark(bool on) {
  errorMark_ = on;
  update();
}

void StatusBar::ProgressBegin(uint32_t end) {
  ProgressEnd();
  progress_ = new QProgressBar(this);
  progress_->setObjectName("progress");
  progress_->setTextVisible(false);
  progress_->setRange(0, static_cast<int>(end & 0xFFFF));
  progress_->setValue(0);
  progress_->setGeometry(PaneRect(2).adjusted(1, 1, -1, -1));
  progress_->show();
}

void StatusBar::ProgressStep() {
  if (!progress_) return;
  const int next = progress_->value() + kProgressStep;
  progress_->setValue(next > progress_->maximum() ? progress_->minimum() : next);
}

void StatusBar::ProgressPosition(uint32_t position) {
  if (!progress_) return;
  // The bar stops at its ends, as the position can run past a range cut to 16 bits.
  progress_->setValue(static_cast<int>(std::min<uint32_t>(position, static_cast<uint32_t>(progress_->maximum()))));
}

void StatusBar::ProgressEnd() {
  delete progress_;
  progress_ = nullptr;
}

void StatusBar::resizeEvent(QResizeEvent*) {
  if (progress_) progress_->setGeometry(PaneRect(2).adjusted(1, 1, -1, -1));
}

void StatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  for (int pane = 0; pane < 3; ++pane) {
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.rect = PaneRect(pane);
    frame.frameShape = QFrame::Panel;
    frame.state |= QStyle::State_Sunken;
    frame.lineWidth = 1;
    style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);
  }
  const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
  painter.setPen(normalColour_);
  painter.drawText(PaneRect(0).adjusted(kTextMargin, 0, -kTextMargin, 0), flags, adapterText_);
  painter.setPen(StatusColour());
  painter.drawText(PaneRect(1).adjusted(kTextMargin, 0, -kTextMargin, 0), flags, statusText_);
}
