#include "programmer/window/memory_view.h"

#include <QAbstractListModel>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

#include "programmer/image/memory_image.h"

const QColor MemoryView::kAddressColour(0, 0, 255);
const QColor MemoryView::kTextColour(0, 0, 0);

// Holds nothing but the number of rows; the delegate reads the image.
class MemoryRowModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_; }
  QVariant data(const QModelIndex&, int) const override { return {}; }

  void SetRowCount(int rows) {
    if (rows == rows_) return;
    beginResetModel();
    rows_ = rows;
    endResetModel();
  }

 private:
  int rows_ = 0;
};

namespace {

QColor ToColour(CellRgb rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }

const char kHexDigits[] = "0123456789ABCDEF";

QString HexByte(uint8_t byte) {
  const QChar digits[] = {QChar(kHexDigits[byte >> 4]), QChar(kHexDigits[byte & 0xF]), QChar(' ')};
  return QString(digits, 3);
}

// Draws a row of the view from the image.
class MemoryRowDelegate : public QStyledItemDelegate {
 public:
  explicit MemoryRowDelegate(MemoryView* view) : QStyledItemDelegate(view), view_(view) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    const QFontMetrics metrics(view_->font());
    return QSize(24 * view_->ByteWidth(), metrics.height() + 2);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const MemoryRow row = view_->Row(index.row());
    const QRect rect = option.rect;
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    painter->save();
    painter->setFont(view_->font());
    painter->fillRect(rect, option.palette.base());

    int x = rect.left();
    auto draw = [&](const QString& text, const QColor& colour) {
      painter->setPen(colour);
      const QRect area(x, rect.top(), std::max(0, rect.right() - x), rect.height());
      painter->drawText(area, flags, painter->fontMetrics().elidedText(text, Qt::ElideRight, area.width()));
    };
    draw(row.address, MemoryView::kAddressColour);
    x += view_->AddressWidth();
    // In a fixed-pitch face "XX " is as wide as three blanks, so bytes of one colour are one text.
    for (size_t first = 0; first < row.bytes.size();) {
      size_t end = first + 1;
      QString run = row.bytes[first];
      while (end < row.bytes.size() && row.colours[end] == row.colours[first]) run += row.bytes[end++];
      draw(run, row.colours[first]);
      x += view_->ByteWidth() * static_cast<int>(end - first);
      first = end;
    }
    draw(row.text, MemoryView::kTextColour);

    // Grid lines: below each row and at the column's right edge.
    painter->setPen(option.palette.color(QPalette::Midlight));
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    const int columnEdge = rect.left() + 24 * view_->ByteWidth() - 1;
    painter->drawLine(columnEdge, rect.top(), columnEdge, rect.bottom());
    painter->restore();
  }

 private:
  MemoryView* view_;
};

}  // namespace

MemoryView::MemoryView(const MemoryImage& image, QWidget* parent)
    : QListView(parent), image_(image), model_(new MemoryRowModel(this)) {
  setFont(ViewFont());
  const QFontMetrics metrics(font());
  addressWidth_ = metrics.horizontalAdvance(QString(6, QChar(' ')));
  byteWidth_ = metrics.horizontalAdvance(QString(3, QChar(' ')));
  setModel(model_);
  setItemDelegate(new MemoryRowDelegate(this));
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  QPalette colours = palette();
  colours.setColor(QPalette::Base, Qt::white);
  setPalette(colours);
}

MemoryView::~MemoryView() = default;

QFont MemoryView::ViewFont() {
  QFont font;
  font.setFamilies({"Courier New", "DejaVu Sans Mono", "Liberation Mono"});
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPixelSize(14);
  font.setWeight(QFont::Normal);
  return font;
}

int MemoryView::RowCount() const { return model_->rowCount(); }

MemoryRow MemoryView::Row(int index) const {
  MemoryRow row;
  const uint32_t address = firstRow_ + kBytesPerRow * static_cast<uint32_t>(index);
  // Four digits as the field was made for; the rows above 64 KB need a fifth.
  row.address = QString("%1  ").arg(address, address > 0xFFFF ? 5 : 4, 16, QChar('0')).toUpper();
  row.text = QString(QChar(' '));
  for (uint32_t i = 0; i < kBytesPerRow; ++i) {
    const uint16_t cell = image_.GetCell(address + i);
    const auto byte = static_cast<uint8_t>(cell);
    row.bytes[i] = HexByte(byte);
    row.colours[i] = ToColour(MemoryImage::CellColour(cell));
    row.text += byte < 0x20 ? QChar('.') : QChar(byte);
  }
  return row;
}

void MemoryView::Refresh() {
  const uint32_t low = image_.LowAddress();
  const uint32_t high = image_.HighAddress();
  firstRow_ = high > low ? low : 0;
  const uint32_t bytes = high > low ? high - low + 1 : 0;
  model_->SetRowCount(static_cast<int>((bytes + kBytesPerRow - 1) / kBytesPerRow));
  if (remembered_ >= firstRow_) {
    const int row = static_cast<int>((remembered_ - firstRow_) / kBytesPerRow);
    if (row < RowCount()) scrollTo(model_->index(row), QAbstractItemView::EnsureVisible);
  }
  viewport()->update();
}

void MemoryView::ShowAddress(uint32_t address) { remembered_ = std::max(address, firstRow_); }
