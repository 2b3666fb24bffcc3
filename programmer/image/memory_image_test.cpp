#include "programmer/image/memory_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

using RunAt = std::pair<uint32_t, uint32_t>;

class MemoryImageTest : public ::testing::Test {
 protected:
  void SetUp() override { image.Clear(); }
  void Fill(uint32_t from, uint32_t to, uint8_t byte) {
    for (uint32_t a = from; a <= to; ++a) image.SetByte(a, byte);
  }
  std::vector<RunAt> Runs(uint32_t maxRun, ImageRunReader::AddressFilter filter = nullptr,
                        uint32_t start = 0, uint32_t end = ImageCellCount - 1) {
    ImageRunReader reader(start, end, maxRun, false, std::move(filter), image);
    std::vector<RunAt> runs;
    uint32_t s, n;
    while (reader.Next(s, n)) runs.emplace_back(s, n);
    return runs;
  }
  MemoryImage image;
};

TEST_F(MemoryImageTest, ClearEmptiesEveryCellWithTheGapByte) {
  image.SetGapByte(0x5A);
  image.SetByte(0x10, 1);
  image.SetByte(0x20, 2);
  image.Clear();
  for (uint32_t a = 0; a < ImageCellCount; ++a) ASSERT_EQ(image.GetCell(a), CellEmpty | 0x5A) << a;
  EXPECT_EQ(image.LowAddress(), 0xFFFFFFu);
  EXPECT_EQ(image.HighAddress(), 0u);
  EXPECT_EQ(image.Span(), 0u);
}

// Clear rewrites only the cells changed since the last one: after any change, however far from
// the loaded bytes, the image must come out as a new one would.
TEST(MemoryImageClearTest, EveryChangeIsUndoneByTheNextClear) {
  const std::vector<uint8_t> device(8, 0x00);
  const struct {
    const char* change;
    std::function<void(MemoryImage&)> make;
  } cases[] = {
      {"bytes at both ends", [](MemoryImage& m) { m.SetByte(0, 1), m.SetByte(ImageCellCount - 1, 2); }},
      {"one byte in the middle", [](MemoryImage& m) { m.SetByte(0x8000, 3); }},
      {"flags away from the bytes",
       [](MemoryImage& m) { m.SetByte(0x1000, 1), m.SetFlags(0x2000, 16, CellError); }},
      {"flags past the last cell", [](MemoryImage& m) { m.SetFlags(ImageCellCount - 4, 100, CellVerified); }},
      {"comparison away from the bytes", [&](MemoryImage& m) { m.CompareBytes(device, 0x3000, 8); }},
      {"comparison past the last cell", [&](MemoryImage& m) { m.CompareBytes(device, ImageCellCount - 3, 8); }},
      {"gaps removed",
       [](MemoryImage& m) { m.SetByte(0x4000, 0xFF), m.SetByte(0x4011, 1), m.RemoveGaps(); }},
      {"empty flag taken away", [](MemoryImage& m) { m.ClearFlags(CellEmpty); }},
      {"gap byte changed", [](MemoryImage& m) { m.SetGapByte(0x5A); }},
      {"bytes after the gap byte changed", [](MemoryImage& m) { m.SetByte(0x10, 0x5A); }},
  };
  auto expectNew = [](const MemoryImage& image, const char* after) {
    const uint16_t empty = static_cast<uint16_t>(CellEmpty | image.GapByte());
    for (uint32_t a = 0; a < ImageCellCount; ++a)
      ASSERT_EQ(image.GetCell(a), empty) << after << ", cell " << a;
    EXPECT_EQ(image.LowAddress(), 0xFFFFFFu) << after;
    EXPECT_EQ(image.HighAddress(), 0u) << after;
  };
  // One image through all the changes in turn, as a program or a fuzzer reuses it.
  MemoryImage image;
  image.Clear();
  expectNew(image, "the first clear");
  for (const auto& c : cases) {
    c.make(image);
    image.Clear();
    expectNew(image, c.change);
  }
}

TEST_F(MemoryImageTest, AddressesPastTheLastCellAreIgnoredAndReadAsLoadedGap) {
  image.SetByte(ImageCellCount, 0x12);
  EXPECT_EQ(image.HighAddress(), 0u);
  EXPECT_EQ(image.GetCell(ImageCellCount), 0xFF);
  image.SetByte(ImageCellCount - 1, 0x12);
  EXPECT_EQ(image.GetCell(ImageCellCount - 1), 0x12);
  EXPECT_EQ(image.HighAddress(), ImageCellCount - 1);
}

TEST_F(MemoryImageTest, BoundsAndSpanFollowStoredBytes) {
  image.SetByte(0x1003, 0xAB);
  EXPECT_EQ(image.Span(), 0u) << "a single byte has span 0";
  image.SetByte(0x1000, 0xCD);
  EXPECT_EQ(image.LowAddress(), 0x1000u);
  EXPECT_EQ(image.HighAddress(), 0x1003u);
  EXPECT_EQ(image.Span(), 4u);
  EXPECT_EQ(image.GetCell(0x1001), CellEmpty | 0xFF);
  EXPECT_EQ(image.GetCell(0x1003), 0xAB);
}

TEST_F(MemoryImageTest, RemoveGapsCountsBlocksFromTheLowAddress) {
  Fill(0x1003, 0x1012, 0xFF);
  image.SetByte(0x1013, 0x00);
  EXPECT_EQ(image.RemoveGaps(), 16u);
  EXPECT_EQ(image.GetCell(0x1003), CellEmpty | 0xFF);
  EXPECT_EQ(image.GetCell(0x1012), CellEmpty | 0xFF);
  EXPECT_EQ(image.GetCell(0x1013), 0x00);
  EXPECT_EQ(image.LowAddress(), 0x1003u);

  image.Clear();
  image.SetByte(0x0FF8, 0x01);
  Fill(0x1000, 0x100F, 0xFF);  // straddles the blocks 0x0FF8 and 0x1008
  EXPECT_EQ(image.RemoveGaps(), 0u);
  EXPECT_EQ(image.GetCell(0x1000), 0xFF);
}

TEST_F(MemoryImageTest, RemoveGapsKeepsBlocksWithEmptyCellsOtherBytesOrPastTheEnd) {
  image.SetGapByte(0x00);
  image.Clear();
  Fill(0x0, 0xF, 0x00);       // removed, even though verified
  image.SetFlags(0x0, 16, CellVerified);
  Fill(0x10, 0x1E, 0x00);     // 0x1F empty
  Fill(0x30, 0x3F, 0x00);
  image.SetByte(0x3A, 0x01);  // another byte
  Fill(ImageCellCount - 8, ImageCellCount - 1, 0x00);  // block would reach past the end
  EXPECT_EQ(image.RemoveGaps(), 16u);
  EXPECT_TRUE(image.GetCell(0x0) & CellEmpty);
  EXPECT_FALSE(image.GetCell(0x10) & CellEmpty);
  EXPECT_FALSE(image.GetCell(0x30) & CellEmpty);
  EXPECT_FALSE(image.GetCell(ImageCellCount - 1) & CellEmpty);
}

TEST_F(MemoryImageTest, RunsAreSplitAtTheLargestLengthAndAtEmptyCells) {
  Fill(0x1000, 0x1024, 0x11);
  EXPECT_THAT(Runs(16), ::testing::ElementsAre(RunAt{0x1000, 16}, RunAt{0x1010, 16}, RunAt{0x1020, 5}));

  image.Clear();
  Fill(0x1000, 0x1004, 0x22);
  Fill(0x1010, 0x101F, 0x33);
  EXPECT_THAT(Runs(32), ::testing::ElementsAre(RunAt{0x1000, 5}, RunAt{0x1010, 16}));
  EXPECT_THAT(Runs(32, nullptr, 0x1002, 0x1012),
              ::testing::ElementsAre(RunAt{0x1002, 3}, RunAt{0x1010, 3}));
  EXPECT_THAT(Runs(32, [](uint32_t a) { return a != 0x1003 && a < 0x1018; }),
              ::testing::ElementsAre(RunAt{0x1000, 3}, RunAt{0x1004, 1}, RunAt{0x1010, 8}));
}

TEST_F(MemoryImageTest, RunReaderCopiesTheBytesAndHandlesTheTopOfTheAddressRange) {
  for (uint32_t a = 0; a < 20; ++a) image.SetByte(0x2000 + a, static_cast<uint8_t>(a));
  ImageRunReader reader(image.LowAddress(), image.HighAddress(), 16, true, nullptr, image);
  uint32_t start, length;
  ASSERT_TRUE(reader.Next(start, length));
  ASSERT_TRUE(reader.Next(start, length));
  EXPECT_EQ(start, 0x2010u);
  EXPECT_THAT(std::vector<uint8_t>(reader.Run().begin(), reader.Run().end()),
              ::testing::ElementsAre(16, 17, 18, 19));
  EXPECT_FALSE(reader.Next(start, length));

  // A walk to the top of the 32-bit range sees the gap bytes above the image and still ends.
  ImageRunReader top(0xFFFFFFF0u, 0xFFFFFFFFu, 16, false, nullptr, image);
  ASSERT_TRUE(top.Next(start, length));
  EXPECT_EQ(length, 16u);
  EXPECT_FALSE(top.Next(start, length));
}

TEST_F(MemoryImageTest, CompareBytesFlagsCellsAndCountsDifferences) {
  Fill(0x1000, 0x1003, 0xAA);
  const std::vector<uint8_t> device = {0xAA, 0xAB, 0xAA, 0xFF, 0xFF};
  // The last device byte lands on an empty cell whose gap byte matches: compared all the same.
  EXPECT_EQ(image.CompareBytes(device, 0x1000, 5), 2u);
  EXPECT_EQ(image.GetCell(0x1000), CellVerified | 0xAA);
  EXPECT_EQ(image.GetCell(0x1001), CellError | 0xAA);
  EXPECT_EQ(image.GetCell(0x1004), CellEmpty | CellVerified | 0xFF);
  EXPECT_EQ(image.FirstErrorCell(), 0x1001u);
  EXPECT_EQ(image.CompareBytes(device, ImageCellCount - 2, 5), 2u) << "stops at the last cell";

  image.ClearFlags(CellError | CellVerified);
  EXPECT_EQ(image.GetCell(0x1001), 0xAA);
  EXPECT_EQ(image.GetCell(0x1004), CellEmpty | 0xFF);
  EXPECT_EQ(image.FirstErrorCell(), 0u);

  image.SetFlags(ImageCellCount - 1, 10, CellError);
  EXPECT_EQ(image.FirstErrorCell(), ImageCellCount - 1);
}

TEST(CellColourTest, ErrorWinsThenEmptyThenVerified) {
  const struct {
    uint16_t cell;
    CellRgb colour;
  } cases[] = {
      {0x12, {0, 0, 128}},
      {CellVerified | 0x12, {0, 128, 0}},
      {CellEmpty | CellVerified, {128, 128, 128}},
      {CellVerified | CellError, {240, 0, 0}},
      {CellEmpty | CellError, {240, 0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MemoryImage::CellColour(c.cell), c.colour) << std::hex << c.cell;
}

}  // namespace
