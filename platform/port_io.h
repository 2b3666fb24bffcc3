#pragma once
// Byte access to the PC parallel port's registers at absolute I/O port numbers. On Linux the port
// is reached through ppdev (/dev/parportN, claimed exclusively, no root needed) or, where the
// process may use port instructions and the kernel lists a parallel port at that address, through
// ioperm. A simulated port can be attached in place of the hardware.
#include <cstdint>
#include <string>
#include <vector>

// Something that answers byte reads and writes at absolute port numbers: the hardware or a
// simulated parallel port.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t Read(uint16_t port) = 0;
  virtual bool Write(uint16_t port, uint8_t value) = 0;
};

// "LPT1" to "LPT3" for the bases 0x378, 0x278 and 0x3BC, the names the port map keeps; null for
// any other base.
const char* LptPortName(uint16_t base);

struct PortMapping {
  uint16_t base;
  std::string device;  // ppdev device path
  bool fixed = false;  // set through MapPort: the settings' port map does not change it
};

// True when path names a parallel-port device of the ppdev driver.
bool IsParallelPortDevice(const std::string& path);

class DirectPortAccess {
 public:
  DirectPortAccess();
  ~DirectPortAccess();
  DirectPortAccess(const DirectPortAccess&) = delete;
  DirectPortAccess& operator=(const DirectPortAccess&) = delete;

  // Obtains access to the hardware ports; true on success. May be called again after a failure.
  bool Open();
  // Releases the hardware ports.
  void Close();
  // 0xFF when not open.
  uint8_t ReadPort(uint16_t port);
  // False when not open or when the port refuses the value.
  bool WritePort(uint16_t port, uint8_t value);
  bool IsOpen() const;
  // Claims the port at base for this process alone, so no printer driver moves its lines under a
  // running job; false, with the reason, when it is missing or busy. The first access claims too.
  bool Claim(uint16_t base);

  // Routes every access to a device of our own (a simulated port) until detached with nullptr;
  // the hardware state is kept as it is.
  void Attach(PortDevice* device) { attached_ = device; }
  PortDevice* Attached() const { return attached_; }

  // Which ppdev device serves which base address: 0x378, 0x278 and 0x3BC are LPT1 to LPT3 and map
  // to parport0, 1 and 2 unless the settings' port map names another device for that LPT name, or
  // it is changed here. Takes effect at the next Open.
  void MapPort(uint16_t base, const std::string& device);
  // Where the kernel lists its I/O port ranges; ioperm is used only for a base listed there as a
  // parallel port, so port instructions never touch an unknown device. Empty disables ioperm.
  void SetIoPortsList(const std::string& path) { ioportsList_ = path; }

  // Why the last Open or Claim failed: the missing or busy device, or the missing permission.
  const std::string& FailureReason() const { return failure_; }

 private:
  struct Device {
    uint16_t base;
    std::string path;
    int fd;
    bool claimed;
  };
  enum class Way { None, Ppdev, Ioperm };

  bool OpenPpdev(std::string& why);
  bool OpenIoperm(std::string& why);
  Device* FindDevice(uint16_t port, int& offset);
  bool ClaimDevice(Device& device);
  bool IopermCovers(uint16_t port) const;

  Way way_ = Way::None;
  std::vector<PortMapping> mappings_;
  std::vector<Device> devices_;
  std::vector<uint16_t> iopermBases_;
  std::string ioportsList_ = "/proc/ioports";
  std::string failure_;
  PortDevice* attached_ = nullptr;
};
