#pragma once
// The window's templates give every control as a rectangle in dialog units, which scale with the
// dialog font: a horizontal unit is a quarter of the font's average character width, a vertical unit
// an eighth of its height. Converting them here lays a template out the same way on any font, so the
// proportions of the templates hold when the original font is missing.
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

class DialogUnits {
 public:
  // The templates' font, "MS Sans Serif" 8 point, or a sans serif (DejaVu Sans) of the same pixel
  // size where that face is not installed.
  static QFont DialogFont();

  explicit DialogUnits(const QFont& font = DialogFont());

  // A template rectangle in pixels. The right and bottom edges are converted like the left and top
  // ones, so rectangles that touch in dialog units touch in pixels and never overlap by rounding.
  QRect ToPixels(int x, int y, int cx, int cy) const;
  int X(int dluX) const;
  int Y(int dluY) const;

  // Average character width and height of the font, in pixels.
  int BaseX() const { return baseX_; }
  int BaseY() const { return baseY_; }

 private:
  int baseX_;
  int baseY_;
};

// Places a control at its template rectangle.
void PlaceControl(QWidget* w, const DialogUnits& u, int x, int y, int cx, int cy);

// A control of a template: its id as object name ("id1031"), placed at its rectangle.
template <typename Control>
Control* MakeControl(QWidget* parent, const DialogUnits& u, int id, int x, int y, int cx, int cy) {
  auto* control = new Control(parent);
  control->setObjectName(QString("id%1").arg(id));
  PlaceControl(control, u, x, y, cx, cy);
  return control;
}
