#pragma once
// Checks a laid-out window the way a person looking at it would: every caption fits its control, and
// no two controls of one parent cover each other. Used by the window tests, in every language.
#include <QStringList>

class QWidget;

// One line per fault: a caption wider or taller than its control allows, a control sticking out of
// its parent, two sibling controls overlapping (a group box drawn around a control is no overlap).
// Looks into the window and its plain panels and group boxes, not into composite controls. Empty
// when the layout is sound.
QStringList FindLayoutFaults(QWidget* top);
