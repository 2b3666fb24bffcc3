#pragma once
// A simulated MSP430 (1xx/2xx/4xx JTAG, ID 0x89) as the pins of its JTAG connector see it. The
// memory and the fuses are the shared DeviceModel's; this class adds the TAP controller, the JTAG
// data registers, a bus-cycle model of the CPU under JTAG control and the flash controller.
//
// The model, for every caller alike:
// - TAP: IEEE 1149.1 states on rising TCK edges. Capture and shift happen on the rising edge in
//   Capture-xR / Shift-xR, TDO changes on the falling edge (driven only in Shift-xR, else it floats
//   high), the update happens on the falling edge in Update-xR. The IR is 8 bits, shifted least
//   significant bit first, and captures the JTAG ID so that it leaves most significant bit first.
//   Data registers are 16 bits (the configuration fuses 8), most significant bit first both ways;
//   BYPASS, the fuse instructions and unknown codes select a one-bit register that captures 0.
//   Test-Logic-Reset selects BYPASS, sets the control register back to 0x2000 and lets the CPU go.
// - TCLK is the TDI level while the TAP is in Run-Test/Idle; a change of TDI there, or entering
//   Run-Test/Idle with TDI at another level than the last TCLK, is a TCLK edge. TCLK clocks the CPU
//   and the flash timing generator only while the CPU is under JTAG control.
// - A bus cycle opens on the rising TCLK edge: the CPU (or, while it is halted, a JTAG memory access
//   through DATA_TO_ADDR) puts its address on the bus; reads put the word on the data bus, JTAG
//   writes store it. The CPU takes the data bus on the falling edge: an opcode in its fetch cycle
//   (the PC then moves on by 2), an immediate operand, a reset vector.
// - While DATA_16BIT is selected the JTAG data register drives the data bus, so the CPU fetches
//   what was shifted in. The model runs no program: 0x4030 (MOV #imm,PC) takes three cycles (fetch,
//   operand, a cycle that refills the pipeline at the new PC), 0x3FFF (JMP $) two, and every other
//   word, 0x4303 (NOP) included, one cycle that only moves the PC on.
// - DATA_QUICK and DATA_PSA put the PC on the address bus on the rising edge and advance it by 2 on
//   the falling edge, whatever the CPU was doing; the memory word at the address bus is on the data
//   bus, and that is what a DATA_QUICK capture returns. Entering DATA_PSA loads the signature
//   register with the address on the bus; each Update-DR while TCLK is high compresses the data bus
//   into it (polynomial 0x0805).
// - Releasing the power-on reset bit starts a reset sequence of three cycles, after which the PC
//   holds the reset vector and the CPU is in its fetch state.
// - The control register captures as last written with bit 7 (fetch state) and bit 9 (CPU under
//   JTAG control) live. Writing it with TCE1 takes the CPU under JTAG control at once, at an
//   instruction boundary; CNTRL_SIG_RELEASE, BYPASS, the RST pin or a control word without TCE1
//   let it run (the model does not execute it).
// - Flash: the controller's registers need the key 0xA5 (reads give 0x96); a wrong key sets KEYV
//   and resets the CPU. Operations count flash clock cycles (TCLK, divided by FCTL2's divider; the
//   clock source bits are not modelled): a word or byte write takes 35, a segment erase 4819, a
//   main or all-flash erase 5297. Every rising TCLK edge is a cycle, from the one that starts the
//   operation up to the one of the next access, which clocks the generator before it is taken: so
//   a host that strobes cycles - 2 times in between (33 for a word, TI's documented minimum for
//   the F149 and F449) finds the controller ready. A mass erase takes effect only when the erase time adds up to
//   200 ms at the fastest permitted flash clock (476 kHz, 95200 cycles); until then the part of the
//   memory in proportion to the time spent is erased, from the lowest address up. A reset or loss
//   of power during an operation abandons it: a write is lost, an erase leaves its range erased in
//   proportion to the cycles it got. While BUSY, flash reads give 0x3FFF and a write to FCTL1 or
//   to flash sets ACCVIFG and changes nothing.
// - Security fuse: once blown, every data register is the one-bit bypass (the fuse test reads
//   0x5555) and no instruction has an effect; the IR still returns 0x89. It blows when EX_BLOW
//   takes effect right after PREPARE_BLOW while the programming voltage is on the TEST pin, or, for
//   a device without TEST pin, on TDI with the control register's SWITCH bit set.
// - Supply and connection: without supply the device forgets everything but its flash and fuses;
//   without the connect lines, or with no device, TDO floats high and the pins are not seen.
// - Outside the model: the CPU's registers other than the PC. Instructions fed through DATA_16BIT
//   are not executed, and DATA_CAPTURE (0x42) is an unknown code like any other (the one-bit
//   register), so a host that reads registers by having the CPU store them gets nothing useful.
#include <cstdint>
#include <memory>
#include <vector>

#include "simulators/device_model.h"

struct JtagTargetOptions {
  int row = 7;                  // catalogue row: identification, fuses and memory
  bool fuseBlown = false;       // the security fuse is already blown
  bool unknownDevice = false;   // identification bytes that match no catalogue row
};

// The levels at the target's connector.
struct JtagPins {
  bool tdi = false, tms = false, tck = false;
  bool reset = false;      // RST asserted
  bool powered = false;
  bool connected = false;  // JTAG buffer enabled
};

class JtagTarget {
 public:
  JtagTarget(DeviceModel& device, const JtagTargetOptions& options);

  void Drive(const JtagPins& pins);
  bool Tdo() const;
  // The smart adapter's programming voltage.
  void SetProgrammingVoltage(bool onTest, bool onTdi) { hvTest_ = onTest, hvTdi_ = onTdi; }

  DeviceModel& Device() { return device_; }
  bool Powered() const { return powered_; }
  // The CPU runs on its own (not under JTAG control) and where it started.
  bool Running() const { return powered_ && released_ && !rstPin_; }
  uint16_t RunningFrom() const { return runFrom_; }
  uint16_t Pc() const { return pc_; }
  uint16_t Mab() const { return mab_; }
  uint8_t Instruction() const { return ir_; }
  uint16_t ControlRegister() const { return cntrl_; }
  bool FlashBusy() const { return flash_.busy; }
  uint16_t Fctl3() const { return 0x9600 | flash_.fctl3 | (flash_.busy ? 0x01 : 0x08); }
  uint16_t WatchdogControl() const { return wdt_; }
  // Control words written through CNTRL_SIG_16BIT, oldest first.
  const std::vector<uint16_t>& ControlWrites() const { return controlWrites_; }
  // Completed flash operations since creation.
  int ProgrammedWords() const { return programmed_; }

 private:
  enum class Tap : uint8_t {
    TestLogicReset, RunTestIdle, SelectDr, CaptureDr, ShiftDr, Exit1Dr, PauseDr, Exit2Dr, UpdateDr,
    SelectIr, CaptureIr, ShiftIr, Exit1Ir, PauseIr, Exit2Ir, UpdateIr
  };
  enum class Phase : uint8_t { ResetHeld, ResetSequence, Fetch, Operand, Refill, Jump };
  enum class FlashOp : uint8_t { None, Write, EraseSegment, EraseMain, EraseAll };

  struct FlashState {
    uint8_t fctl1 = 0, fctl2 = 0x42, fctl3 = 0x10;
    bool busy = false;
    FlashOp op = FlashOp::None;
    uint32_t address = 0;
    uint16_t value = 0;
    bool byte = false;
    uint32_t cycles = 0, needed = 0, divider = 0;
    uint32_t massCycles = 0;  // erase time spent towards a full mass erase
  };

  void PowerUp();
  void PowerDown();
  void TckRise();
  void TckFall();
  void TclkEdge(bool level);
  void TclkRise();
  void TclkFall();
  void Capture();
  void UpdateIr();
  void UpdateDr();
  void EnterTestLogicReset();
  void ReleaseCpu();
  void ResetCpu();  // PUC/POR: abandons flash work, resets the peripherals we model

  bool UnderJtag() const { return powered_ && !released_ && !rstPin_; }
  bool Halted() const { return (cntrl_ & 0x0008) != 0; }
  bool InstrLoad() const { return UnderJtag() && phase_ == Phase::Fetch; }
  uint16_t DataBus();
  uint16_t BusRead(uint16_t address, bool byte);
  void BusWrite(uint16_t address, uint16_t value, bool byte);
  void WriteFlashRegister(uint16_t address, uint16_t value);
  void StartFlashOp(uint16_t address, uint16_t value, bool byte);
  void FlashClock();
  void FinishFlashOp(bool complete);
  void EraseShare(uint32_t start, uint32_t end, uint64_t done, uint64_t needed);
  void CheckFuseBlow(uint8_t previous);

  DeviceModel& device_;
  JtagTargetOptions options_;
  JtagPins pins_;
  bool powered_ = false, seen_ = false, rstPin_ = false;
  bool hvTest_ = false, hvTdi_ = false;

  Tap tap_ = Tap::TestLogicReset;
  uint8_t ir_ = 0xFF, irShift_ = 0;
  uint16_t drShift_ = 0;
  int drLength_ = 1;
  bool tdo_ = true;
  bool tclk_ = false;

  uint16_t cntrl_ = 0x2000;
  bool released_ = true;
  Phase phase_ = Phase::Fetch;
  int resetCycles_ = 0;
  uint16_t pc_ = 0, mab_ = 0, mdb_ = 0, jtagData_ = 0, opcode_ = 0, psa_ = 0;
  uint16_t runFrom_ = 0;
  uint16_t wdt_ = 0x6900;
  FlashState flash_;
  std::vector<uint16_t> controlWrites_;
  int programmed_ = 0;
};
