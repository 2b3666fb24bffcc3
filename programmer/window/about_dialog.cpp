#include "programmer/window/about_dialog.h"

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>

#include "programmer/shell/version.h"
#include "programmer/strings/string_table.h"
#include "programmer/window/burnix_icon.h"
#include "programmer/window/dialog_units.h"
#include "programmer/window/window_texts.h"

// The page lives in this library; a program linking it statically needs the resource named once.
static void InitAboutPage() { Q_INIT_RESOURCE(about_page); }

namespace {

// The page's background stands for the system's 3-D face colour, which only the running system knows.
constexpr const char* kFaceColourFallback = "#ECE9D8";

}  // namespace

QString AboutPageHtml() {
  InitAboutPage();
  QFile file(":/burnix/about_page.html");
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName("id100");
  setWindowTitle(Caption(kAboutTemplate, 0));
  setFont(DialogUnits::DialogFont());
  const DialogUnits u(font());
  setFixedSize(u.X(323), u.Y(252));

  auto* icon = new QLabel(this);
  icon->setObjectName("id102");
  icon->setPixmap(BurnixIcon().pixmap(32, 32));
  icon->setGeometry(u.X(7), u.Y(7), 32, 32);

  auto* version = MakeControl<QLabel>(this, u, 1065, 41, 7, 134, 21);
  version->setText(QString::fromStdString(FormatText(CaptionId(kAboutTemplate, 1065), kBurnixVersion)));
  version->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* line = new QFrame(this);
  line->setObjectName("separator");
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  PlaceControl(line, u, 7, 30, 315, 1);

  page_ = MakeControl<QTextBrowser>(this, u, 1090, 7, 32, 315, 196);
  page_->setOpenLinks(false);
  QString html = AboutPageHtml();
  const QColor face = palette().color(QPalette::Button);
  if (face.isValid()) html.replace(kFaceColourFallback, face.name(), Qt::CaseInsensitive);
  page_->setHtml(html);

  auto* ok = MakeControl<QPushButton>(this, u, 1, 137, 231, 50, 14);
  ok->setText(Caption(kAboutTemplate, 1));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void ShowAboutDialog(QWidget* parent) {
  AboutDialog dialog(parent);
  dialog.exec();
}
