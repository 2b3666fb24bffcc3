#include "programmer/window/log_list.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTime>
#include <algorithm>

namespace {
// Room left of a line's text.
constexpr int kTextIndent = 2;
}  // namespace

LogList::LogList(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  verticalScrollBar()->setSingleStep(1);
}

int LogList::LineHeight() const { return std::max(1, fontMetrics().height()); }

int LogList::VisibleLines() const { return std::max(1, viewport()->height() / LineHeight()); }

int LogList::FirstVisibleLine() const {
  // Between a burst of lines and the next turn of the loop the bar may lag behind: what is
  // drawn and asked for is the selected line in view.
  const int first = verticalScrollBar()->value();
  if (!followPending_ || selected_ < 0) return first;
  if (selected_ < first) return selected_;
  return std::max(first, selected_ - VisibleLines() + 1);
}

void LogList::UpdateScrollRange() {
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(VisibleLines());
  bar->setRange(0, std::max(0, LineCount() - VisibleLines()));
}

void LogList::ScrollTo(int line) {
  QScrollBar* bar = verticalScrollBar();
  if (line < bar->value()) {
    bar->setValue(line);
  } else if (line >= bar->value() + VisibleLines()) {
    bar->setValue(line - VisibleLines() + 1);
  }
}

void LogList::SelectLine(int n) {
  selected_ = n >= 0 && n < LineCount() ? n : -1;
  if (selected_ >= 0) ScrollTo(selected_);
  viewport()->update();
}

void LogList::ScheduleFollow() {
  selected_ = LineCount() - 1;
  viewport()->update();
  if (followPending_) return;
  followPending_ = true;
  QMetaObject::invokeMethod(this, &LogList::Follow, Qt::QueuedConnection);
}

void LogList::Follow() {
  followPending_ = false;
  UpdateScrollRange();
  if (selected_ >= 0) ScrollTo(selected_);
}

void LogList::AddLine(const QString& text) {
  const QTime now = QTime::currentTime();
  const int parts[] = {now.hour(), now.minute(), now.second()};
  QString line;
  line.reserve(10 + text.size());
  for (int part : parts) {
    line += QChar('0' + part / 10);
    line += QChar('0' + part % 10);
    line += QChar(':');
  }
  line.chop(1);
  line += QLatin1String("  ");
  line += text;
  lines_.append(line);
  ScheduleFollow();
}

void LogList::AppendToLastLine(const QString& text) {
  if (lines_.isEmpty()) return;
  lines_.last() += text;
  ScheduleFollow();
}

void LogList::CopySelection() {
  if (selected_ < 0) return;
  QGuiApplication::clipboard()->setText(lines_[selected_]);
}

void LogList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollRange();
}

void LogList::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const int height = LineHeight();
  const int first = FirstVisibleLine();
  const int last = std::min(LineCount() - 1, first + VisibleLines());
  const QPalette& colours = palette();
  const bool active = hasFocus();
  for (int line = first; line <= last; ++line) {
    const QRect rect(0, (line - first) * height, viewport()->width(), height);
    if (line == selected_) {
      painter.fillRect(rect, colours.brush(active ? QPalette::Active : QPalette::Inactive, QPalette::Highlight));
      painter.setPen(colours.color(active ? QPalette::Active : QPalette::Inactive, QPalette::HighlightedText));
    } else {
      painter.setPen(colours.color(QPalette::Text));
    }
    painter.drawText(rect.adjusted(kTextIndent, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     lines_[line]);
  }
}

void LogList::mousePressEvent(QMouseEvent* event) {
  const int line = FirstVisibleLine() + static_cast<int>(event->position().y()) / LineHeight();
  if (line < LineCount()) SelectLine(line);
  QAbstractScrollArea::mousePressEvent(event);
}

void LogList::keyPressEvent(QKeyEvent* event) {
  int line = selected_;
  switch (event->key()) {
    case Qt::Key_Up: line = std::max(0, line - 1); break;
    case Qt::Key_Down: line = std::min(LineCount() - 1, line + 1); break;
    case Qt::Key_PageUp: line = std::max(0, line - VisibleLines()); break;
    case Qt::Key_PageDown: line = std::min(LineCount() - 1, line + VisibleLines()); break;
    case Qt::Key_Home: line = 0; break;
    case Qt::Key_End: line = LineCount() - 1; break;
    default: QAbstractScrollArea::keyPressEvent(event); return;
  }
  SelectLine(line);
}
