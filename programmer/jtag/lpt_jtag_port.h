#pragma once
// MSP430 JTAG bit-banged on the PC parallel port: the lines and primitives, target control, the
// flash algorithms and the Tiber smart adapter's link, all on one object that the RAW adapter owns.
// Waits come from a clock: the system clock on hardware, the stand-in's own on a port that a port
// scheme stands for ("sim", or an LPT name the port map leads to one).
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/port_io.h"
#include "platform/port_schemes.h"
#include "programmer/adapters/device_info.h"

// Data register lines.
constexpr uint32_t kTdi = 0x01;  // also TCLK in Run-Test/Idle
constexpr uint32_t kTms = 0x02;
constexpr uint32_t kTck = 0x04;
constexpr uint32_t kTiberOut = 0x80;
// Status register lines.
constexpr uint8_t kTdo = 0x20;
constexpr uint8_t kTiberIn = 0x10;

class LptJtagPort {
 public:
  explicit LptJtagPort(Clock& clock = SystemClock());
  ~LptJtagPort();
  LptJtagPort(const LptJtagPort&) = delete;
  LptJtagPort& operator=(const LptJtagPort&) = delete;

  // Port and lines.
  int SelectPort(const char* name);
  // The adapter is done with the port for now: a stand-in port keeps its state.
  void ClosePort();
  void SetSupply(bool on);
  void RestLines();
  void ConnectLines();
  void ResetPulse();

  // JTAG primitives.
  void TckOp(int op);
  void TclkOp(int op);
  void TclkStrobes(uint32_t count);
  uint8_t ShiftIr(uint8_t code);
  uint16_t ShiftDr(uint16_t value, int bits);
  void TapReset();
  void WaitMicroseconds(uint32_t microseconds);

  // One-line changes: each updates the shadow and writes the whole register.
  void SetTdi(bool level) { SetDataBits(kTdi, level); }
  void SetTclk(bool level) { SetDataBits(kTdi, level); }
  void SetTms(bool level) { SetDataBits(kTms, level); }
  void SetTck(bool level) { SetDataBits(kTck, level); }
  void SetDataBits(uint32_t mask, bool level);
  void SetControlBits(uint32_t mask, bool level);
  bool ReadStatus(uint8_t mask);
  void Sleep(uint32_t milliseconds) { clock_->Sleep(milliseconds); }

  // Target control.
  bool FuseBlown();
  int PowerOnReset();
  int WaitFetchState();
  void StopCpu();
  void FreeCpu();
  int LoadPc(uint16_t address);
  void ReleaseTarget(uint16_t address);
  // Lets the CPU run on from where it stands; JTAG stays connected.
  void Release();
  void PokeMemory(int width, uint16_t address, uint16_t value);
  void QuickRead(uint16_t start, uint32_t count, uint16_t* buffer);
  int SyncCpu();
  int EnterJtag();
  int ResetTarget(int methods, bool execute, bool release);
  int IdentifyTarget(DeviceInfo& info);
  void DisconnectTarget(bool supplyOff);

  // Flash.
  void FlashErase(int type, uint16_t address);
  void FlashProgram(uint16_t start, uint32_t count, const uint16_t* words);
  int SignatureCompare(uint16_t start, uint32_t count, const uint16_t* words);

  // Tiber smart adapter.
  void LinkReset();
  void WriteLinkByte(uint8_t byte);
  uint8_t ReadLinkByte();
  void RestartAdapter();
  int TiberExchange(uint8_t command, uint32_t waitMs, const uint8_t* payload, int length, uint8_t* reply);
  int TiberIdentify(char* text);
  int TiberCommand(uint8_t command, uint32_t waitMs);
  int BlowFuse();

  // Why port access could not be had, for the error text.
  const std::string& PortFailure() const { return portFailure_; }
  Clock& ActiveClock() { return *clock_; }

  uint32_t base = 0x378;
  uint32_t dataShadow = 0;
  uint32_t controlShadow = 0;
  uint32_t lastError = 0;  // a RawErrorNumber (programmer/adapters/adapter_errors.h)
  std::string errorText;
  uint32_t identifiedRow = 0;
  // The CPU is under JTAG control: false after a release, a reset that lets it run, or lines at rest.
  bool targetHeld = false;
  uint32_t spinCount = 1;
  DirectPortAccess portAccess;
  double ticksPerMicrosecond = 0;

 private:
  void WriteData();
  void WriteControl();
  void UseClock(Clock& clock);
  // The stand-in a scheme name or the port map's entry for the LPT name at base asks for; empty for
  // the hardware.
  std::string StandInName(const std::string& name, uint32_t atBase) const;
  bool SelectStandIn(const std::string& name);
  void MemoryWrite(uint16_t address, uint16_t word);
  void WriteLinkBit(bool bit);
  bool ReadLinkBit();

  Clock& hardwareClock_;
  Clock* clock_;
  std::unique_ptr<ParallelPortStandIn> standIn_;
  std::string standInName_;
  std::string portFailure_;
  // The parallel-port device a path name selected last; port access serves the first port from it.
  std::string devicePath_;
};

// The link's checksum: XOR each byte in, then eight times: XOR 0x30 when the low bit is set, shift
// right.
uint8_t TiberCrc8(const uint8_t* bytes, int count);
