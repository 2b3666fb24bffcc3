#pragma once
// Tool tips are wrapped at a fixed width, as the window's tips are.
#include <QFont>
#include <QString>

constexpr int kToolTipWidth = 200;

// The text broken into lines at blanks, each no wider than width pixels in font where a word
// allows it; a word wider than that stands on a line of its own.
QString WrapToolTip(const QString& text, const QFont& font, int width = kToolTipWidth);
