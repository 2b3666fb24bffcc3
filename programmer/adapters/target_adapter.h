#pragma once
// The one interface through which every job reaches the target, whatever the adapter kind.
#include <cstdint>
#include <functional>

#include "programmer/adapters/device_info.h"

enum EraseType { EraseSegment = 0, EraseMain = 1, EraseAll = 2 };

// Adapter kinds as the ADAPTER_TYPE setting numbers them.
enum AdapterKind { AdapterFet = 0, AdapterRaw = 1, AdapterBsl = 2 };

// What an adapter kind can do beyond the common operations; jobs and front ends choose by these,
// never by the adapter's name.
enum AdapterCapability : uint32_t {
  // Its JTAG timing is made by software, so its jobs run at raised priority.
  CapRaisedPriority = 0x1,
  // It reads the identification block and the fuses itself when it identifies the target.
  CapDumpsDeviceId = 0x2,
  // It can blow the JTAG security fuse.
  CapBlowsFuse = 0x4,
};

class TargetAdapter {
 public:
  virtual ~TargetAdapter() = default;

  // Slots 0 to 13.
  virtual const char* Name() = 0;
  virtual int BlockSize() = 0;
  virtual bool Open() = 0;
  virtual bool Close() = 0;
  virtual int LastError() = 0;
  virtual const char* ErrorText(int number) = 0;
  virtual int Erase(int type, uint32_t address, uint32_t length) = 0;
  virtual int BlankCheck(uint32_t address, uint32_t length) = 0;
  virtual int Write(uint32_t address, const uint8_t* data, uint32_t length) = 0;
  virtual int Read(uint32_t address, uint8_t* data, uint32_t length) = 0;
  virtual int Verify(uint32_t address, const uint8_t* data, uint32_t length) = 0;
  virtual int Reset(int method, int execute, int release) = 0;
  virtual int Secure() = 0;
  virtual int InfoText(char* out) = 0;

  // True when an error number of this kind means the target did not answer at all (no link, a
  // time-out, a garbled answer) rather than an answer that refused. Kinds that cannot tell say no.
  virtual bool IsLinkError(int /*number*/) { return false; }
  // What an error number of this kind means beyond its text: the target refused the password.
  virtual bool RefusesPassword(int /*errorNumber*/) const { return false; }
  // False while the target has not answered since its connection opened (a loader's port opens
  // without an answer); true for kinds whose open hears the target.
  virtual bool TargetAnswered() const { return true; }
  // AdapterCapability flags of this kind.
  virtual uint32_t Capabilities() const { return 0; }

  // Copies the name, cut to 63 characters. The owner calls it while the adapter is closed.
  void SetPort(const char* name);

  char port[64] = {};
  bool isOpen = false;
  int deviceRow = 0;
  DeviceInfo* device = nullptr;
  // Where an adapter tells the job's log what needs explaining while it works (a slower way it
  // takes, the first byte a blank check found programmed): a string-table entry and its argument.
  // Set by the job; may be empty.
  std::function<void(int textId, uint32_t argument)> notice;
  // Frames sent again after line faults since the job runner last looked; it logs and clears them.
  uint32_t resentFrames = 0;
};

// Room that InfoText's out must have.
constexpr int kInfoTextSize = 256;
