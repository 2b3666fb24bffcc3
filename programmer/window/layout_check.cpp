#include "programmer/window/layout_check.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWidget>
#include <algorithm>

namespace {

QString Name(const QWidget* w) {
  QString name = w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
  QString caption;
  if (auto* button = qobject_cast<const QAbstractButton*>(w)) caption = button->text();
  else if (auto* label = qobject_cast<const QLabel*>(w)) caption = label->text();
  else if (auto* group = qobject_cast<const QGroupBox*>(w)) caption = group->title();
  if (!caption.isEmpty()) name += " \"" + caption + "\"";
  return name;
}

// Panels whose children are controls of their own; composite controls (lists, combo boxes, text
// views) arrange their inner parts themselves.
bool IsContainer(const QWidget* w) {
  const char* kind = w->metaObject()->className();
  return qobject_cast<const QGroupBox*>(w) || qstrcmp(kind, "QWidget") == 0 || qstrcmp(kind, "QFrame") == 0;
}

// The size the caption needs, or an empty size for a control without one.
QSize NeededSize(const QWidget* w) {
  const QFontMetrics metrics = w->fontMetrics();
  if (auto* button = qobject_cast<const QPushButton*>(w)) {
    const QSize text = metrics.size(Qt::TextShowMnemonic, button->text());
    const int margin = w->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w);
    return {text.width() + 2 * margin, text.height() + 4};
  }
  if (qobject_cast<const QAbstractButton*>(w)) {
    // Check boxes and radio buttons: indicator, spacing and text side by side.
    return {w->sizeHint().width(), metrics.height()};
  }
  if (auto* label = qobject_cast<const QLabel*>(w)) {
    if (label->text().isEmpty()) return {};
    if (label->wordWrap()) return {0, label->heightForWidth(label->width())};
    return {label->sizeHint().width(), metrics.height()};
  }
  if (auto* combo = qobject_cast<const QComboBox*>(w)) {
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    const QSize contents(widest, metrics.height());
    return w->style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, combo).expandedTo({0, 0});
  }
  if (auto* group = qobject_cast<const QGroupBox*>(w)) {
    if (group->title().isEmpty()) return {};
    return {metrics.horizontalAdvance(group->title()) + 16, 0};
  }
  return {};
}

void CheckCaption(const QWidget* w, QStringList& faults) {
  const QSize needed = NeededSize(w);
  if (needed.width() > w->width()) {
    faults << QString("%1: caption clipped, needs %2 px wide, has %3").arg(Name(w)).arg(needed.width()).arg(w->width());
  }
  // A combo box's frame may be drawn tighter than the style would like; only its text must fit.
  const int neededHeight = qobject_cast<const QComboBox*>(w) ? w->fontMetrics().height() : needed.height();
  if (neededHeight > w->height()) {
    faults << QString("%1: caption clipped, needs %2 px high, has %3").arg(Name(w)).arg(neededHeight).arg(w->height());
  }
}

bool Encloses(const QWidget* outer, const QWidget* inner) {
  return qobject_cast<const QGroupBox*>(outer) && outer->geometry().contains(inner->geometry());
}

void CheckChildren(const QWidget* parent, QStringList& faults) {
  QList<const QWidget*> children;
  for (const QObject* object : parent->children()) {
    auto* child = qobject_cast<const QWidget*>(object);
    if (child && !child->isWindow() && !child->isHidden()) children << child;
  }
  for (int i = 0; i < children.size(); ++i) {
    const QWidget* a = children[i];
    if (!parent->rect().contains(a->geometry())) faults << QString("%1: sticks out of %2").arg(Name(a), Name(parent));
    CheckCaption(a, faults);
    for (int j = i + 1; j < children.size(); ++j) {
      const QWidget* b = children[j];
      if (a->geometry().intersects(b->geometry()) && !Encloses(a, b) && !Encloses(b, a)) {
        faults << QString("%1 overlaps %2").arg(Name(a), Name(b));
      }
    }
    if (IsContainer(a)) CheckChildren(a, faults);
  }
}

}  // namespace

QStringList FindLayoutFaults(QWidget* top) {
  QStringList faults;
  if (top) CheckChildren(top, faults);
  return faults;
}
