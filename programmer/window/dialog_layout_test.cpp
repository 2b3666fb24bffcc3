// Dialog units and the layout checker that the window tests rely on.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "programmer/window/dialog_units.h"
#include "programmer/window/layout_check.h"
#include "programmer/window/qt_test_application.h"

namespace {

class DialogLayoutTest : public ::testing::Test {};

TEST_F(DialogLayoutTest, DialogFontIsTheTemplatesFaceOrASansSerifOfTheSamePixelSize) {
  const QFont font = DialogUnits::DialogFont();
  EXPECT_EQ(font.pixelSize(), 11) << "8 pt at 96 dpi";
  const QString family = QFontInfo(font).family();
  EXPECT_TRUE(family == "MS Sans Serif" || family == "DejaVu Sans") << family.toStdString();
}

TEST_F(DialogLayoutTest, UnitsAreAQuarterOfTheAverageLetterWidthAndAnEighthOfTheHeight) {
  const QFont font = DialogUnits::DialogFont();
  const QFontMetrics metrics(font);
  const double average =
      metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0;
  const DialogUnits units(font);
  EXPECT_EQ(units.BaseX(), qRound(average));
  EXPECT_EQ(units.BaseY(), metrics.height());
  EXPECT_EQ(units.X(4), units.BaseX());
  EXPECT_EQ(units.Y(8), units.BaseY());
  EXPECT_EQ(units.X(340), qRound(340 * units.BaseX() / 4.0));
  EXPECT_EQ(units.Y(264), qRound(264 * units.BaseY() / 8.0));

  // A bigger font gives bigger units.
  QFont big = font;
  big.setPixelSize(22);
  EXPECT_GT(DialogUnits(big).BaseX(), units.BaseX());
  EXPECT_GT(DialogUnits(big).BaseY(), units.BaseY());
}

TEST_F(DialogLayoutTest, RectanglesThatTouchInDialogUnitsNeverOverlapInPixels) {
  const DialogUnits units;
  // A column of buttons 14 units high every 16 units, and rows that touch edge to edge.
  for (int y = 0; y < 300; ++y) {
    const QRect upper = units.ToPixels(3, y, 7, 5);
    const QRect lower = units.ToPixels(3, y + 5, 7, 5);
    EXPECT_EQ(upper.bottom() + 1, lower.top()) << y;
    const QRect left = units.ToPixels(y, 2, 5, 3);
    const QRect right = units.ToPixels(y + 5, 2, 5, 3);
    EXPECT_EQ(left.right() + 1, right.left()) << y;
  }
  QWidget w;
  PlaceControl(&w, units, 276, 4, 60, 14);
  EXPECT_EQ(w.geometry(), units.ToPixels(276, 4, 60, 14));
  EXPECT_EQ(w.x(), units.X(276));
}

struct LayoutCase {
  const char* name;
  std::function<void(QWidget* top, const DialogUnits& u)> build;
  QStringList faultsContaining;  // one expected fault per entry, each found by this text
};

TEST_F(DialogLayoutTest, FaultsAreFoundAndSoundLayoutsPass) {
  const LayoutCase cases[] = {
      {"sound dialog",
       [](QWidget* top, const DialogUnits& u) {
         // Group box drawn around its controls, which are its siblings, as in the templates.
         PlaceControl(new QGroupBox("Adapter", top), u, 4, 5, 150, 40);
         auto* box = new QCheckBox("Invert RST", top);
         box->setObjectName("id1087");
         PlaceControl(box, u, 15, 18, 60, 10);
         auto* combo = new QComboBox(top);
         combo->addItems({"LPT1", "TIUSB"});
         PlaceControl(combo, u, 80, 17, 50, 14);
         PlaceControl(new QPushButton("&OK", top), u, 4, 50, 50, 14);
         // Children of a group box count as its own controls.
         auto* group = new QGroupBox("Options", top);
         PlaceControl(group, u, 60, 50, 90, 30);
         PlaceControl(new QLabel("Inside", group), u, 4, 10, 40, 8);
       },
       {}},
      {"clipped button caption",
       [](QWidget* top, const DialogUnits& u) {
         PlaceControl(new QPushButton("&Blank check", top), u, 4, 4, 20, 14);
       },
       {"\"&Blank check\": caption clipped, needs"}},
      {"check box too narrow and too low",
       [](QWidget* top, const DialogUnits& u) {
         auto* box = new QCheckBox("Patch to BL v150s", top);
         box->setObjectName("id1041");
         PlaceControl(box, u, 4, 4, 40, 4);
       },
       {"id1041 \"Patch to BL v150s\": caption clipped, needs", "px high"}},
      {"list narrower than its longest entry",
       [](QWidget* top, const DialogUnits& u) {
         auto* combo = new QComboBox(top);
         combo->addItems({"COM1", "a very long device name indeed"});
         PlaceControl(combo, u, 4, 4, 40, 14);
       },
       {"QComboBox: caption clipped"}},
      {"overlapping siblings",
       [](QWidget* top, const DialogUnits& u) {
         auto* a = new QLabel("A", top);
         a->setObjectName("id1066");
         PlaceControl(a, u, 4, 4, 40, 8);
         auto* b = new QCheckBox("B", top);
         b->setObjectName("id1090");
         PlaceControl(b, u, 40, 4, 40, 10);
       },
       {"id1066 \"A\" overlaps id1090 \"B\""}},
      {"group box that cuts through a control",
       [](QWidget* top, const DialogUnits& u) {
         PlaceControl(new QGroupBox("Options", top), u, 4, 4, 60, 30);
         PlaceControl(new QCheckBox("Erase", top), u, 40, 10, 40, 10);
       },
       {"overlaps QCheckBox \"Erase\""}},
      {"group title wider than the group",
       [](QWidget* top, const DialogUnits& u) {
         PlaceControl(new QGroupBox("Autoprogram with a long title", top), u, 4, 4, 30, 30);
       },
       {"caption clipped"}},
      {"control outside the window",
       [](QWidget* top, const DialogUnits& u) { PlaceControl(new QLabel("Far", top), u, 190, 4, 30, 8); },
       {"sticks out of"}},
      {"overlap inside a group box",
       [](QWidget* top, const DialogUnits& u) {
         auto* group = new QGroupBox("G", top);
         PlaceControl(group, u, 4, 4, 100, 40);
         PlaceControl(new QLabel("One", group), u, 4, 10, 30, 8);
         PlaceControl(new QLabel("Two", group), u, 20, 12, 30, 8);
       },
       {"\"One\" overlaps QLabel \"Two\""}},
      {"hidden controls are not looked at",
       [](QWidget* top, const DialogUnits& u) {
         PlaceControl(new QLabel("Shown", top), u, 4, 4, 40, 8);
         auto* hidden = new QLabel("Hidden", top);
         PlaceControl(hidden, u, 4, 4, 40, 8);
         hidden->hide();
       },
       {}},
  };
  const DialogUnits units;
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget top;
    top.setFont(DialogUnits::DialogFont());
    top.resize(units.X(200), units.Y(100));
    c.build(&top, units);
    const QStringList faults = FindLayoutFaults(&top);
    if (c.faultsContaining.isEmpty()) {
      EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
    }
    for (const QString& expected : c.faultsContaining) {
      bool found = false;
      for (const QString& fault : faults) found = found || fault.contains(expected);
      EXPECT_TRUE(found) << expected.toStdString() << " not among:\n" << faults.join("\n").toStdString();
    }
  }
}

}  // namespace
