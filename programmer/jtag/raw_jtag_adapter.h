#pragma once
// The "RAW" adapter kind: direct JTAG on a PC parallel port, through a passive interface or the
// Tiber smart adapter. Every slot is a call into the LptJtagPort it owns.
#include "programmer/adapters/target_adapter.h"
#include "programmer/jtag/lpt_jtag_port.h"

class RawJtagAdapter final : public TargetAdapter {
 public:
  static constexpr uint32_t kCapabilities = CapRaisedPriority | CapDumpsDeviceId | CapBlowsFuse;

  explicit RawJtagAdapter(Clock& clock = SystemClock()) : jtag(clock) {}

  const char* Name() override { return "RAW"; }
  int BlockSize() override { return 256; }
  bool Open() override;
  bool Close() override;
  int LastError() override;
  const char* ErrorText(int number) override;
  int Erase(int type, uint32_t address, uint32_t length) override;
  int BlankCheck(uint32_t address, uint32_t length) override;
  int Write(uint32_t address, const uint8_t* data, uint32_t length) override;
  int Read(uint32_t address, uint8_t* data, uint32_t length) override;
  int Verify(uint32_t address, const uint8_t* data, uint32_t length) override;
  int Reset(int method, int execute, int release) override;
  int Secure() override;
  int InfoText(char* out) override;
  uint32_t Capabilities() const override { return kCapabilities; }

  LptJtagPort jtag;

 private:
  int HoldTarget();
};
