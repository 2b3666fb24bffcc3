#pragma once
// About: the version and the command-line usage, a page kept inside the program and shown by a plain
// text browser (no web engine). The page is the program's own in every language.
#include <QDialog>

class QTextBrowser;

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent);

  QTextBrowser* Page() const { return page_; }

 private:
  QTextBrowser* page_;
};

// The page as the program carries it; empty when the resource is missing.
QString AboutPageHtml();

void ShowAboutDialog(QWidget* parent);
