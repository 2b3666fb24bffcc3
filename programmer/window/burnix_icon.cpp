#include "programmer/window/burnix_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 32.0, size / 32.0);

  // The chip's pins, left and right.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(160, 160, 160));
  for (int pin = 0; pin < 4; ++pin) {
    painter.drawRect(QRectF(2, 7 + pin * 5, 5, 2.5));
    painter.drawRect(QRectF(25, 7 + pin * 5, 5, 2.5));
  }
  // The package.
  painter.setBrush(QColor(40, 40, 48));
  painter.drawRoundedRect(QRectF(6, 4, 20, 24), 2, 2);
  painter.setBrush(QColor(90, 90, 100));
  painter.drawEllipse(QRectF(8.5, 6.5, 3, 3));
  // The flash.
  QPainterPath bolt;
  bolt.moveTo(18.5, 6);
  bolt.lineTo(11, 17.5);
  bolt.lineTo(15.5, 17.5);
  bolt.lineTo(13, 26);
  bolt.lineTo(21.5, 14);
  bolt.lineTo(17, 14);
  bolt.closeSubpath();
  painter.setBrush(QColor(255, 200, 0));
  painter.setPen(QPen(QColor(204, 51, 51), 0.8));
  painter.drawPath(bolt);
  return pixmap;
}

}  // namespace

QIcon BurnixIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(DrawIcon(size));
  return icon;
}
