#pragma once
// The hex dump of the memory image, 16 addresses a row, every byte coloured by its state. A
// virtual list: the model knows only how many rows there are, and each visible row is drawn
// straight from the image when it is painted, so a full image costs the view nothing.
#include <QColor>
#include <QFont>
#include <QListView>
#include <QString>
#include <array>
#include <cstdint>

class MemoryImage;
class MemoryRowModel;

// One row as it is drawn: the address field, 16 bytes with their colours, and the text column.
struct MemoryRow {
  QString address;                   // "F000  ", five digits from 0x10000 up
  std::array<QString, 16> bytes;     // "0A " each
  std::array<QColor, 16> colours;
  QString text;                      // " " and one character per byte, "." below 0x20
};

class MemoryView : public QListView {
  Q_OBJECT

 public:
  static constexpr uint32_t kBytesPerRow = 16;
  static constexpr uint32_t kInitialAddress = 0x1000;
  static const QColor kAddressColour;
  static const QColor kTextColour;

  explicit MemoryView(const MemoryImage& image, QWidget* parent = nullptr);
  ~MemoryView() override;

  // "Courier New" 14 pixels, or the system's fixed-pitch face at that size.
  static QFont ViewFont();

  // Takes the image's bounds, sets the row count, brings the remembered address into view and
  // repaints.
  void Refresh();
  // A job's NotifyShowAddress: remembered := the larger of address and the first row's address.
  void ShowAddress(uint32_t address);

  uint32_t RememberedAddress() const { return remembered_; }
  void SetRememberedAddress(uint32_t address) { remembered_ = address; }
  uint32_t FirstRowAddress() const { return firstRow_; }
  int RowCount() const;
  MemoryRow Row(int row) const;

  // Pixel widths measured in the view's font: six blanks and three blanks.
  int AddressWidth() const { return addressWidth_; }
  int ByteWidth() const { return byteWidth_; }

 private:
  const MemoryImage& image_;
  MemoryRowModel* model_;
  uint32_t remembered_ = kInitialAddress;
  uint32_t firstRow_ = 0;
  int addressWidth_ = 0;
  int byteWidth_ = 0;
};
