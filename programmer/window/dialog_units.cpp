#include "programmer/window/dialog_units.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

// Multiplies and divides with the result rounded to the nearest integer, halves away from zero.
int MulDiv(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

int LogicalDpi() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int dpi = screen ? qRound(screen->logicalDotsPerInchY()) : 0;
  return dpi > 0 ? dpi : 96;
}

}  // namespace

QFont DialogUnits::DialogFont() {
  QFont font;
  // A point size becomes pixels the way the templates' platform rounds it: 8 pt is 11 px at 96 dpi.
  font.setPixelSize(MulDiv(8, LogicalDpi(), 72));
  font.setStyleHint(QFont::SansSerif);
  if (QFontDatabase::hasFamily("MS Sans Serif")) {
    font.setFamily("MS Sans Serif");
  } else {
    font.setFamilies({"DejaVu Sans", "sans-serif"});
  }
  return font;
}

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int extent = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // The average over the 52 letters, rounded to whole pixels.
  baseX_ = (extent / 26 + 1) / 2;
  baseY_ = metrics.height();
}

int DialogUnits::X(int dluX) const { return MulDiv(dluX, baseX_, 4); }

int DialogUnits::Y(int dluY) const { return MulDiv(dluY, baseY_, 8); }

QRect DialogUnits::ToPixels(int x, int y, int cx, int cy) const {
  const int left = X(x);
  const int top = Y(y);
  return QRect(left, top, X(x + cx) - left, Y(y + cy) - top);
}

void PlaceControl(QWidget* w, const DialogUnits& u, int x, int y, int cx, int cy) {
  w->setGeometry(u.ToPixels(x, y, cx, cy));
}
