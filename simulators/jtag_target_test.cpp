// The simulated JTAG target driven pin by pin with the documented MSP430 sequences (TI's TAP
// walks, memory access, program counter loads, flash work, signature), not with our adapter.
#include "simulators/jtag_target.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The JTAG connector, moved one line at a time.
class Wire {
 public:
  explicit Wire(JtagTarget& target, bool powered = true) : t_(target) {
    pins_.powered = powered;
    pins_.connected = true;
    pins_.tdi = pins_.tms = pins_.tck = true;
    t_.Drive(pins_);
  }
  void Set(bool JtagPins::*line, bool level) {
    pins_.*line = level;
    t_.Drive(pins_);
  }
  // One TCK cycle; TDO as read after the rising edge.
  bool Clock(bool tms, bool tdi) {
    Set(&JtagPins::tms, tms);
    Set(&JtagPins::tdi, tdi);
    Set(&JtagPins::tck, false);
    Set(&JtagPins::tck, true);
    return t_.Tdo();
  }
  void ResetTap() {
    for (int i = 0; i < 6; ++i) Clock(true, pins_.tdi);
    Clock(false, pins_.tdi);
  }
  // From Run-Test/Idle: TMS 1,1,0,0, eight bits (TMS high on the last), 1,0; TCLK kept.
  uint8_t Ir(uint8_t code) {
    bool tclk = pins_.tdi;
    Clock(true, tclk), Clock(true, tclk), Clock(false, tclk), Clock(false, tclk);
    uint8_t id = 0;
    for (int i = 0; i < 8; ++i) id = static_cast<uint8_t>(id << 1 | Clock(i == 7, (code >> i) & 1));
    Clock(true, tclk), Clock(false, tclk);
    return id;
  }
  // TMS 1,0,0, the bits most significant first (TMS high on the last), 1,0.
  uint16_t Dr(uint16_t value, int bits = 16) {
    bool tclk = pins_.tdi;
    Clock(true, tclk), Clock(false, tclk), Clock(false, tclk);
    uint16_t out = 0;
    for (int i = bits - 1; i >= 0; --i) out = static_cast<uint16_t>(out << 1 | Clock(i == 0, (value >> i) & 1));
    Clock(true, tclk), Clock(false, tclk);
    return out;
  }
  void Tclk(bool level) { Set(&JtagPins::tdi, level); }
  // n rising edges, from TCLK low.
  void TclkCycles(int n) {
    Tclk(false);
    for (int i = 0; i < n; ++i) Tclk(true), Tclk(false);
  }
  void Control(uint16_t word) { Ir(0x13), Dr(word); }

  // The documented MSP430 JTAG sequences.
  bool FetchState() {
    Ir(0x14);
    for (int i = 0; i < 7; ++i) {
      if (Dr(0) & 0x0080) return true;
      Tclk(false), Tclk(true);
    }
    return Dr(0) & 0x0080;
  }
  void PowerOnReset() {
    Control(0x2C01), Dr(0x2401);
    Tclk(false), Tclk(true), Tclk(false), Tclk(true), Tclk(false);
    Ir(0x84);
    Tclk(true);
    WriteWord(0x0120, 0x5A80);
  }
  void SetPc(uint16_t address) {
    Control(0x3401);
    Ir(0x41), Dr(0x4030);
    Tclk(false), Tclk(true);
    Dr(address);
    Tclk(false), Tclk(true);
    Ir(0x84);
    Tclk(false);
    Control(0x2401);
  }
  void Halt() {
    FetchState();
    Ir(0x41), Dr(0x3FFF);
    Tclk(false);
    Control(0x2409);
    Tclk(true);
  }
  void WriteWord(uint16_t address, uint16_t value) {
    Tclk(false);
    Control(0x2408);
    Ir(0x83), Dr(address);
    Ir(0x85), Dr(value);
    Tclk(true);
  }
  uint16_t ReadWord(uint16_t address) {
    Tclk(false);
    Control(0x2409);
    Ir(0x83), Dr(address);
    Ir(0x85);
    Tclk(true), Tclk(false);
    return Dr(0);
  }
  std::vector<uint16_t> QuickRead(uint16_t start, int count) {
    SetPc(start);
    Halt();
    Ir(0x43);
    std::vector<uint16_t> words;
    for (int i = 0; i < count; ++i) {
      Tclk(true);
      words.push_back(Dr(0));
      Tclk(false);
    }
    Control(0x2401);
    return words;
  }
  uint16_t Signature(uint16_t start, int count) {
    PowerOnReset();
    FetchState();
    SetPc(static_cast<uint16_t>(start - 2));
    Tclk(true), Tclk(false);
    Ir(0x44);
    for (int i = 0; i < count; ++i) {
      Tclk(true);
      for (bool tms : {true, false, false, true, true, false}) Clock(tms, true);
      Tclk(false);
    }
    Ir(0x46);
    uint16_t psa = Dr(0);
    Tclk(true);
    return psa;
  }
  // Takes the device under JTAG control from a TAP reset, as TI's tools do.
  void Enter() {
    ResetTap();
    Control(0x2401);
    PowerOnReset();
  }
  void FlashSetup(uint16_t mode) {
    Halt();
    WriteWord(0x0128, mode);
    WriteWord(0x012A, 0xA540);
    WriteWord(0x012C, 0xA500);
  }
  // TI's word write loop: each word written on a rising TCLK edge, then the strobes.
  void WriteFlash(uint16_t start, const std::vector<uint16_t>& words, int strobes) {
    FlashSetup(0xA540);
    for (size_t i = 0; i < words.size(); ++i) {
      WriteWord(static_cast<uint16_t>(start + 2 * i), words[i]);
      Control(0x2409);
      TclkCycles(strobes);
    }
    WriteWord(0x0128, 0xA500);
  }
  void FlashDone() {
    WriteWord(0x0128, 0xA500);
    WriteWord(0x012C, 0xA510);
    Tclk(false);
    Control(0x2401);
    Tclk(true);
  }

  JtagPins pins_;

 private:
  JtagTarget& t_;
};

uint16_t ExpectedSignature(uint16_t start, const std::vector<uint16_t>& words) {
  uint16_t crc = static_cast<uint16_t>(start - 2);
  for (uint16_t w : words) {
    crc = (crc & 0x8000) ? static_cast<uint16_t>(((crc ^ 0x0805) << 1) | 1) : static_cast<uint16_t>(crc << 1);
    crc ^= w;
  }
  return crc;
}

struct Rig {
  explicit Rig(int row = 7, JtagTargetOptions options = {}) : device(row), target(device, WithRow(options, row)), wire(target) {}
  static JtagTargetOptions WithRow(JtagTargetOptions o, int row) {
    o.row = row;
    return o;
  }
  DeviceModel device;
  JtagTarget target;
  Wire wire;
};

TEST(JtagTargetTap, InstructionShiftReturnsTheIdAndSilenceWithoutSupplyOrConnection) {
  Rig rig;
  rig.wire.ResetTap();
  for (uint8_t code : {0x13, 0x83, 0xFF, 0x00}) EXPECT_EQ(rig.wire.Ir(code), 0x89);
  EXPECT_EQ(rig.target.Instruction(), 0x00);

  rig.wire.Set(&JtagPins::connected, false);
  EXPECT_EQ(rig.wire.Ir(0x13), 0xFF);
  rig.wire.Set(&JtagPins::connected, true);
  rig.wire.Set(&JtagPins::powered, false);
  EXPECT_EQ(rig.wire.Ir(0x13), 0xFF);
}

TEST(JtagTargetTap, BypassDelaysTdiByOneClockAndDataRegistersShiftMostSignificantFirst) {
  Rig rig;
  rig.wire.ResetTap();
  rig.wire.Ir(0xFF);
  EXPECT_EQ(rig.wire.Dr(0xA5F0), 0xA5F0 >> 1);
  rig.wire.Ir(0x83);
  rig.wire.Dr(0x1234);
  EXPECT_EQ(rig.target.Mab(), 0x1234);
  rig.wire.Ir(0x84);
  EXPECT_EQ(rig.wire.Dr(0), 0x1234);
  rig.wire.Ir(0x29);
  EXPECT_EQ(rig.wire.Dr(0, 8), rig.device.ConfigFuses());
}

TEST(JtagTargetControl, CaptureShowsTheWordWithLiveSyncAndFetchBits) {
  Rig rig;
  rig.wire.ResetTap();
  rig.wire.Ir(0x14);
  EXPECT_EQ(rig.wire.Dr(0) & 0x0200, 0) << "not under JTAG before TCE1";
  rig.wire.Control(0x2401);
  rig.wire.Ir(0x14);
  uint16_t v = rig.wire.Dr(0);
  EXPECT_EQ(v & 0x0200, 0x0200);
  EXPECT_EQ(v & ~0x0280, 0x2401);
  // A capture-only shift does not write the register.
  rig.wire.Dr(0xAAAA);
  EXPECT_EQ(rig.target.ControlRegister(), 0x2401);
}

TEST(JtagTargetControl, PowerOnResetLeavesThePcAtTheResetVectorAndStopsTheWatchdog) {
  Rig rig;
  rig.device.Poke(0xFFFE, 0x00), rig.device.Poke(0xFFFF, 0xE2);
  rig.wire.Enter();
  EXPECT_EQ(rig.target.WatchdogControl(), 0x6980);
  rig.wire.Control(0x2C01), rig.wire.Dr(0x2401);
  rig.wire.Tclk(false), rig.wire.Tclk(true), rig.wire.Tclk(false), rig.wire.Tclk(true), rig.wire.Tclk(false);
  rig.wire.Ir(0x84);
  rig.wire.Tclk(true);
  EXPECT_EQ(rig.target.Pc(), 0xE200);
  EXPECT_EQ(rig.wire.Dr(0), 0xE200) << "the fetch cycle puts the PC on the address bus";
  EXPECT_TRUE(rig.wire.FetchState());
}

TEST(JtagTargetControl, LoadPcHaltAndRelease) {
  Rig rig;
  rig.wire.Enter();
  ASSERT_TRUE(rig.wire.FetchState());
  rig.wire.Control(0x3401);
  rig.wire.Ir(0x41), rig.wire.Dr(0x4030);
  rig.wire.Tclk(false), rig.wire.Tclk(true);
  rig.wire.Dr(0xF10A);
  rig.wire.Tclk(false), rig.wire.Tclk(true);
  rig.wire.Ir(0x84);
  EXPECT_EQ(rig.wire.Dr(0), 0xF10A);
  EXPECT_EQ(rig.target.Pc(), 0xF10A);
  rig.wire.Tclk(false);
  rig.wire.Control(0x2401);

  rig.wire.Halt();
  uint16_t pc = rig.target.Pc();
  rig.wire.TclkCycles(10);
  EXPECT_EQ(rig.target.Pc(), pc) << "a halted CPU does not move";
  EXPECT_FALSE(rig.target.Running());
  rig.wire.Control(0x2C01), rig.wire.Dr(0x2401);
  rig.wire.Ir(0x15);
  EXPECT_TRUE(rig.target.Running());
  EXPECT_EQ(rig.target.RunningFrom(), rig.device.ReadWord(0xFFFE));
}

TEST(JtagTargetMemory, WordsWrittenAndReadThroughTheAddressAndDataRegisters) {
  Rig rig;
  rig.wire.Enter();
  rig.wire.Halt();
  rig.wire.WriteWord(0x0200, 0xBEEF);
  EXPECT_EQ(rig.device.ReadWord(0x0200), 0xBEEF);
  rig.device.Poke(0x0FF0, 0xF1);
  EXPECT_EQ(rig.wire.ReadWord(0x0200), 0xBEEF);
  EXPECT_EQ(rig.wire.ReadWord(0x012C) & 0xFF00, 0x9600) << "flash controller reads carry 0x96";
  rig.wire.WriteWord(0xF000, 0x1234);
  EXPECT_EQ(rig.device.ReadWord(0xF000), 0xFFFF) << "flash is not written like RAM";
}

TEST(JtagTargetMemory, QuickReadStreamsWordsFromThePc) {
  Rig rig;
  for (int i = 0; i < 8; ++i) rig.device.Poke(0x0FF0 + i, static_cast<uint8_t>(0x10 + i));
  rig.wire.Enter();
  rig.wire.FetchState();
  auto words = rig.wire.QuickRead(0x0FF0, 4);
  EXPECT_EQ(words, (std::vector<uint16_t>{0x1110, 0x1312, 0x1514, 0x1716}));
}

// A reset right after the strobes: the write's own edge counts, no later edge comes.
TEST(JtagTargetFlash, WordWriteNeedsItsFlashClockCycles) {
  struct Case {
    int strobes;
    bool reset;
    uint16_t expected;
  } cases[] = {{38, false, 0x1234}, {20, true, 0xFFFF}, {33, true, 0xFFFF}, {34, true, 0x1234}};
  for (const auto& c : cases) {
    Rig rig;
    rig.wire.Enter();
    rig.wire.FlashSetup(0xA540);
    rig.wire.WriteWord(0xF000, 0x1234);
    rig.wire.Control(0x2409);
    rig.wire.TclkCycles(c.strobes);
    if (c.reset) rig.wire.PowerOnReset();
    EXPECT_EQ(rig.device.ReadWord(0xF000), c.expected) << c.strobes << " strobes";
  }
}

// TI's reference loop strobes 35 times and documents at least 33 for the F149 and F449: with 33 every
// word is written; with 32 the next word finds the controller busy and is refused, every second one.
TEST(JtagTargetFlash, WordWritesInTisLoopNeedTheDocumentedMinimumOfStrobes) {
  const std::vector<uint16_t> words = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666};
  for (int row : {7, 14}) {  // MSP430F149, MSP430F44x
    for (int strobes : {35, 33, 32}) {
      Rig rig(row);
      rig.wire.Enter();
      rig.wire.WriteFlash(0xF000, words, strobes);
      EXPECT_FALSE(rig.target.FlashBusy());
      const bool enough = strobes >= 33;
      EXPECT_EQ((rig.target.Fctl3() & 0x04) != 0, !enough) << "access violation, " << strobes << " strobes";
      for (size_t i = 0; i < words.size(); ++i) {
        const bool written = enough || i % 2 == 0;
        EXPECT_EQ(rig.device.ReadWord(0xF000 + 2 * static_cast<uint32_t>(i)), written ? words[i] : 0xFFFF)
            << "row " << row << ", " << strobes << " strobes, word " << i;
      }
    }
  }
}

// Erases count the same way: cycles - 2 strobes let the closing FCTL1 write through; one fewer
// finds the erase still running, so the write is refused.
TEST(JtagTargetFlash, EraseTimesCountFromTheStartingEdgeToTheNextAccess) {
  struct Case {
    uint16_t mode;
    uint16_t address;
    int cycles;
  } cases[] = {{0xA502, 0xF010, 4819}, {0xA504, 0xFFFE, 5297}, {0xA506, 0xFFFE, 5297}};
  for (const Case& c : cases) {
    for (int strobes : {c.cycles - 2, c.cycles - 3}) {
      Rig rig;
      rig.wire.Enter();
      rig.wire.FlashSetup(c.mode);
      rig.wire.WriteWord(c.address, 0x55AA);
      rig.wire.Control(0x2409);
      rig.wire.TclkCycles(strobes);
      rig.wire.WriteWord(0x0128, 0xA500);
      const bool enough = strobes == c.cycles - 2;
      EXPECT_EQ(rig.target.FlashBusy(), !enough) << std::hex << c.mode << std::dec << ", " << strobes;
      EXPECT_EQ((rig.target.Fctl3() & 0x04) != 0, !enough) << std::hex << c.mode << std::dec << ", " << strobes;
    }
  }
}

TEST(JtagTargetFlash, ProgrammingOnlyClearsBitsAndBusyFlashReadsAsJmp) {
  Rig rig;
  rig.device.Poke(0xF000, 0x0F), rig.device.Poke(0xF001, 0xF0);
  rig.wire.Enter();
  rig.wire.FlashSetup(0xA540);
  rig.wire.WriteWord(0xF000, 0xFF3C);
  rig.wire.Control(0x2409);
  rig.wire.TclkCycles(2);
  EXPECT_TRUE(rig.target.FlashBusy());
  EXPECT_EQ(rig.wire.ReadWord(0xF000), 0x3FFF);
  rig.wire.TclkCycles(40);
  EXPECT_EQ(rig.wire.ReadWord(0xF000), 0xF00C);
}

TEST(JtagTargetFlash, LockedOrKeylessFlashIsNotTouched) {
  Rig rig;
  rig.wire.Enter();
  rig.wire.Halt();
  rig.wire.WriteWord(0x0128, 0xA540);
  rig.wire.WriteWord(0xF000, 0x0000);  // still locked
  rig.wire.Control(0x2409);
  rig.wire.TclkCycles(40);
  EXPECT_EQ(rig.device.ReadWord(0xF000), 0xFFFF);
  EXPECT_TRUE(rig.target.Fctl3() & 0x04) << "access violation";
  rig.wire.WriteWord(0x012C, 0x0000);  // no key: KEYV and a reset
  EXPECT_TRUE(rig.target.Fctl3() & 0x02);
}

TEST(JtagTargetFlash, SegmentEraseIsHalfDoneWithTooFewCycles) {
  struct Case {
    int cycles;
    int erasedWords;
  } cases[] = {{4820, 256}, {2410, 128}, {0, 0}};
  for (const auto& c : cases) {
    Rig rig;
    for (uint32_t a = 0xF000; a < 0xF400; ++a) rig.device.Poke(a, 0);
    rig.wire.Enter();
    rig.wire.FlashSetup(0xA502);
    rig.wire.WriteWord(0xF010, 0x55AA);
    rig.wire.Control(0x2409);
    rig.wire.TclkCycles(c.cycles);
    rig.wire.PowerOnReset();
    int erased = 0;
    for (uint32_t a = 0xF000; a < 0xF400; a += 2) erased += rig.device.ReadWord(a) == 0xFFFF;
    EXPECT_EQ(erased, c.erasedWords) << c.cycles;
    EXPECT_EQ(rig.device.ReadWord(0xF200), 0) << "the next segment is untouched";
  }
}

TEST(JtagTargetFlash, MassEraseNeedsItsCumulativeTime) {
  for (int repetitions : {19, 10}) {
    Rig rig;
    for (uint32_t a = 0x1000; a < 0x1100; ++a) rig.device.Poke(a, 0);
    for (uint32_t a = 0x1100; a <= 0xFFFF; ++a) rig.device.Poke(a, 0);
    rig.wire.Enter();
    for (int i = 0; i < repetitions; ++i) {
      rig.wire.FlashSetup(0xA504);
      rig.wire.WriteWord(0xFFFE, 0x55AA);
      rig.wire.Control(0x2409);
      rig.wire.TclkCycles(5300);
      rig.wire.FlashDone();
    }
    EXPECT_EQ(rig.device.ReadWord(0x1000), 0) << "main erase keeps information memory";
    if (repetitions == 19) {
      EXPECT_TRUE(rig.device.IsBlank(0x1100, 0xEF00));
    } else {
      EXPECT_EQ(rig.device.ReadWord(0x1100), 0xFFFF);
      EXPECT_EQ(rig.device.ReadWord(0xFFFE), 0) << "half-erased";
    }
  }
}

TEST(JtagTargetSignature, DocumentedCheckValues) {
  Rig rig;
  rig.device.Poke(0x1100, 0x34), rig.device.Poke(0x1101, 0x12);
  rig.device.Poke(0x1102, 0x78), rig.device.Poke(0x1103, 0x56);
  rig.wire.Enter();
  EXPECT_EQ(rig.wire.Signature(0x1000, 128), 0x1435);
  EXPECT_EQ(rig.wire.Signature(0xF000, 2048), 0xCB94);
  EXPECT_EQ(rig.wire.Signature(0x1100, 2), 0x31E8);
  EXPECT_EQ(ExpectedSignature(0x1100, {0x1234, 0x5678}), 0x31E8);
  EXPECT_EQ(ExpectedSignature(0xF000, {0xFFFF}), 0x3008);
}

TEST(JtagTargetFuse, BlownFuseAnswersTheTestAndRefusesAccess) {
  JtagTargetOptions blown;
  blown.fuseBlown = true;
  Rig rig(7, blown);
  rig.wire.ResetTap();
  EXPECT_EQ(rig.wire.Ir(0x14), 0x89);
  EXPECT_EQ(rig.wire.Dr(0xAAAA), 0x5555);
  rig.wire.Control(0x2401);
  EXPECT_EQ(rig.wire.Dr(0xAAAA) & 0x0200, 0);
  EXPECT_FALSE(rig.wire.FetchState());

  Rig intact;
  intact.wire.ResetTap();
  intact.wire.Ir(0x14);
  EXPECT_NE(intact.wire.Dr(0xAAAA), 0x5555);
}

TEST(JtagTargetFuse, BlowsOnlyWhenExBlowMeetsTheVoltageOnTheRightPin) {
  struct Case {
    int row;  // 2: F11x1 with TEST pin, 7: F149 without
    bool test, tdi, switchWord;
    bool blown;
  } cases[] = {
      {2, true, false, false, true},  {2, false, false, false, false}, {2, false, true, true, false},
      {7, false, true, true, true},   {7, false, true, false, false},  {7, true, false, false, false},
  };
  for (const auto& c : cases) {
    Rig rig(c.row);
    rig.wire.Enter();
    if (c.switchWord) rig.wire.Control(0x7201);
    rig.wire.Ir(0x22);
    rig.target.SetProgrammingVoltage(c.test, c.tdi);
    rig.wire.Ir(0x24);
    rig.target.SetProgrammingVoltage(false, false);
    EXPECT_EQ(rig.device.FuseBlown(), c.blown) << "row " << c.row << " test " << c.test << " tdi " << c.tdi;
  }
  Rig late(2);
  late.wire.Enter();
  late.wire.Ir(0x22);
  late.wire.Ir(0x13);
  late.target.SetProgrammingVoltage(true, false);
  late.wire.Ir(0x24);
  EXPECT_FALSE(late.device.FuseBlown()) << "EX_BLOW must follow PREPARE_BLOW";
}

// What a host that identifies by TI's device database reads: the family word at 0x0FF0, the
// configuration byte at 0x0FFD under 0x7F and the fuses under the family's mask.
TEST(JtagTargetIdentification, TheFamilyConfigurationAndFusesAreTheSiliconsAsTiDescribesThem) {
  struct Case {
    int row;
    uint16_t family;  // the word at 0x0FF0 as the bus reads it
    uint8_t config;
    uint8_t fuseMask;
    uint8_t fuses;
  } cases[] = {
      {7, 0x49F1, 0xFF & 0x7F, 0x0F, 0},  // F149: TI reads no configuration byte
      {14, 0x49F4, 0x00, 0x0F, 0},        // F44x
      {13, 0x49F4, 0x00, 0x0F, 2},        // F43x, 100 pins
      {46, 0x13F2, 0x01, 0x00, 0},        // F21x1
      {28, 0x27F4, 'E', 0x1F, 6},         // F423
      {25, 0x27F4, 'E', 0x1F, 2},         // FE423
      {31, 0x27F4, 'W', 0x00, 0},         // FW42x/F41x
      {32, 0x27F4, 'G', 0x07, 6},         // F4230
      {33, 0x27F4, 'G', 0x07, 5},         // F4250
      {34, 0x27F4, 'G', 0x07, 4},         // F42x0
      {45, 0x39F4, 'G', 0x00, 0},         // FG43x
      {43, 0x6CF1, 0xFF & 0x7F, 0x07, 6}, // F1612
  };
  for (const Case& c : cases) {
    Rig rig(c.row);
    rig.wire.Enter();
    const std::vector<uint16_t> id = rig.wire.QuickRead(0x0FF0, 8);
    EXPECT_EQ(id[0], c.family) << "row " << c.row;
    EXPECT_EQ((id[6] >> 8) & 0x7F, c.config) << "row " << c.row;
    rig.wire.Ir(0x29);
    EXPECT_EQ(rig.wire.Dr(0, 8) & c.fuseMask, c.fuses & c.fuseMask) << "row " << c.row;
  }
}

TEST(JtagTargetOptions, UnknownIdentificationAndSupplyLoss) {
  DeviceModel device(7);
  JtagTargetOptions unknown;
  unknown.unknownDevice = true;
  JtagTarget target(device, unknown);
  uint8_t id[16];
  for (int i = 0; i < 16; ++i) id[i] = device.ReadByte(0x0FF0 + i);
  EXPECT_EQ(FindDevice(id, device.ConfigFuses()), 0);
  Wire wire(target);
  wire.Enter();
  wire.Halt();
  wire.WriteWord(0x0200, 0x1234);
  ASSERT_EQ(wire.ReadWord(0x0200), 0x1234);
  wire.Set(&JtagPins::powered, false);
  wire.Set(&JtagPins::powered, true);
  wire.ResetTap();
  wire.Ir(0x14);
  EXPECT_EQ(wire.Dr(0) & 0x0200, 0) << "power loss ends JTAG control";
  wire.Enter();
  wire.Halt();
  EXPECT_NE(wire.ReadWord(0x0200), 0x1234) << "RAM does not outlive the supply";
}

}  // namespace
