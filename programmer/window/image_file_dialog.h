#pragma once
// The open and save dialogs for image files, with the programmer's five filters.
#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

// The filters as the dialogs list them, shown text first: "All Known Files (.bin;...)" and so on.
// Each entry carries its patterns as a last bracket that the dialog keeps out of sight.
QStringList ImageFileFilters();

// A dialog ready to run: open wants an existing file, save asks before overwriting. It starts
// with current as file name.
QFileDialog* MakeImageFileDialog(QWidget* parent, bool save, const QString& current);

// Runs the dialog; the chosen path, or empty when it was cancelled.
QString ChooseImageFile(QWidget* parent, bool save, const QString& current);
