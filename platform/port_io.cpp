#include "platform/port_io.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/port_schemes.h"
#include "platform/registry_ports.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define BURNIX_HAVE_PORT_INSTRUCTIONS 1
#endif

namespace {

constexpr uint16_t kRegisterSpan = 3;  // data, status, control

std::string ErrnoText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

// The ppdev driver's character devices have this major number.
constexpr unsigned kPpdevMajor = 99;

bool IsParallelPortDevice(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == kPpdevMajor;
}

DirectPortAccess::DirectPortAccess()
    : mappings_{{0x378, "/dev/parport0"}, {0x278, "/dev/parport1"}, {0x3BC, "/dev/parport2"}} {}

const char* LptPortName(uint16_t base) {
  switch (base) {
    case 0x378: return "LPT1";
    case 0x278: return "LPT2";
    case 0x3BC: return "LPT3";
    default: return nullptr;
  }
}

DirectPortAccess::~DirectPortAccess() { Close(); }

void DirectPortAccess::MapPort(uint16_t base, const std::string& device) {
  for (auto& m : mappings_) {
    if (m.base == base) {
      m.device = device;
      m.fixed = true;
      return;
    }
  }
  mappings_.push_back({base, device, true});
}

bool DirectPortAccess::Open() {
  if (way_ != Way::None) return true;
  std::string ppdevWhy, iopermWhy;
  if (OpenPpdev(ppdevWhy)) {
    way_ = Way::Ppdev;
  } else if (OpenIoperm(iopermWhy)) {
    way_ = Way::Ioperm;
  }
  if (way_ == Way::None) {
    failure_ = ppdevWhy;
    if (!iopermWhy.empty()) failure_ += "; " + iopermWhy;
    return false;
  }
  failure_.clear();
  return true;
}

bool DirectPortAccess::OpenPpdev(std::string& why) {
  for (auto& m : mappings_) {
    std::string mapped;
    // A mapping to a port scheme is the parallel port's business, not a device here.
    if (!m.fixed && LptPortName(m.base) && LookupPortMapping(LptPortName(m.base), mapped) && !FindPortScheme(mapped)) {
      m.device = mapped;
    }
    int fd = ::open(m.device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      why += (why.empty() ? "" : ", ") + ErrnoText(m.device, errno);
      continue;
    }
    devices_.push_back({m.base, m.device, fd, false});
  }
  return !devices_.empty();
}

bool DirectPortAccess::ClaimDevice(Device& device) {
  if (device.claimed) return true;
  if (::ioctl(device.fd, PPEXCL) != 0 || ::ioctl(device.fd, PPCLAIM) != 0) {
    failure_ = ErrnoText(device.path + " (claim)", errno);
    return false;
  }
  int mode = IEEE1284_MODE_COMPAT;
  ::ioctl(device.fd, PPSETMODE, &mode);
  int forward = 0;
  ::ioctl(device.fd, PPDATADIR, &forward);
  device.claimed = true;
  return true;
}

bool DirectPortAccess::Claim(uint16_t base) {
  if (attached_) return true;
  if (way_ == Way::Ioperm) {
    if (IopermCovers(base)) return true;
    failure_ = "ioperm: no parallel port listed at this address";
    return false;
  }
  int offset = 0;
  Device* device = way_ == Way::Ppdev ? FindDevice(base, offset) : nullptr;
  if (!device) {
    failure_ = "no parallel port device for this address";
    for (const auto& m : mappings_) {
      if (m.base == base) failure_ = m.device + ": not available";
    }
    return false;
  }
  return ClaimDevice(*device);
}

bool DirectPortAccess::OpenIoperm(std::string& why) {
#ifdef BURNIX_HAVE_PORT_INSTRUCTIONS
  if (ioportsList_.empty()) return false;
  std::ifstream list(ioportsList_);
  std::string line;
  std::vector<uint16_t> listed;
  while (std::getline(list, line)) {
    unsigned first = 0, last = 0;
    if (line.find("parport") == std::string::npos) continue;
    if (std::sscanf(line.c_str(), " %x-%x", &first, &last) != 2) continue;
    for (const auto& m : mappings_) {
      if (m.base >= first && m.base + kRegisterSpan - 1u <= last) listed.push_back(m.base);
    }
  }
  if (listed.empty()) {
    why = "ioperm: no parallel port listed in " + ioportsList_;
    return false;
  }
  for (uint16_t base : listed) {
    if (::ioperm(base, kRegisterSpan, 1) != 0) {
      why = ErrnoText("ioperm", errno);
      for (uint16_t b : iopermBases_) ::ioperm(b, kRegisterSpan, 0);
      iopermBases_.clear();
      return false;
    }
    iopermBases_.push_back(base);
  }
  return true;
#else
  why = "ioperm: no port instructions on this processor";
  return false;
#endif
}

void DirectPortAccess::Close() {
  for (const auto& d : devices_) {
    if (d.claimed) ::ioctl(d.fd, PPRELEASE);
    ::close(d.fd);
  }
  devices_.clear();
#ifdef BURNIX_HAVE_PORT_INSTRUCTIONS
  for (uint16_t b : iopermBases_) ::ioperm(b, kRegisterSpan, 0);
#endif
  iopermBases_.clear();
  way_ = Way::None;
}

bool DirectPortAccess::IsOpen() const { return attached_ != nullptr || way_ != Way::None; }

DirectPortAccess::Device* DirectPortAccess::FindDevice(uint16_t port, int& offset) {
  for (auto& d : devices_) {
    if (port >= d.base && port < d.base + kRegisterSpan) {
      offset = port - d.base;
      return &d;
    }
  }
  return nullptr;
}

bool DirectPortAccess::IopermCovers(uint16_t port) const {
  for (uint16_t b : iopermBases_) {
    if (port >= b && port < b + kRegisterSpan) return true;
  }
  return false;
}

uint8_t DirectPortAccess::ReadPort(uint16_t port) {
  if (attached_) return attached_->Read(port);
  if (way_ == Way::Ppdev) {
    int offset = 0;
    Device* c = FindDevice(port, offset);
    if (!c || !ClaimDevice(*c)) return 0xFF;
    unsigned char value = 0xFF;
    static constexpr unsigned long kRead[kRegisterSpan] = {PPRDATA, PPRSTATUS, PPRCONTROL};
    if (::ioctl(c->fd, kRead[offset], &value) != 0) return 0xFF;
    return value;
  }
#ifdef BURNIX_HAVE_PORT_INSTRUCTIONS
  if (way_ == Way::Ioperm && IopermCovers(port)) return ::inb(port);
#endif
  return 0xFF;
}

bool DirectPortAccess::WritePort(uint16_t port, uint8_t value) {
  if (attached_) return attached_->Write(port, value);
  if (way_ == Way::Ppdev) {
    int offset = 0;
    Device* c = FindDevice(port, offset);
    if (!c || offset == 1 || !ClaimDevice(*c)) return false;  // the status register is read-only
    unsigned char v = value;
    return ::ioctl(c->fd, offset == 0 ? PPWDATA : PPWCONTROL, &v) == 0;
  }
#ifdef BURNIX_HAVE_PORT_INSTRUCTIONS
  if (way_ == Way::Ioperm && IopermCovers(port)) {
    ::outb(value, port);
    return true;
  }
#endif
  return false;
}
