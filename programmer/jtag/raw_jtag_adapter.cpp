#include "programmer/jtag/raw_jtag_adapter.h"

#include <vector>

#include "programmer/adapters/adapter_errors.h"
#include "programmer/strings/string_table.h"

namespace {

uint32_t Words(uint32_t length) { return (length + 1) / 2; }

// Caller buffers hold the length rounded up to whole words, little-endian.
std::vector<uint16_t> ToWords(const uint8_t* data, uint32_t length) {
  std::vector<uint16_t> words(Words(length));
  for (uint32_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
  return words;
}

}  // namespace

bool RawJtagAdapter::Open() {
  if (jtag.SelectPort(port) != 0) {
    isOpen = false;
    return isOpen;
  }
  DeviceInfo scratch{};
  isOpen = jtag.IdentifyTarget(device ? *device : scratch) == 0;
  return isOpen;
}

bool RawJtagAdapter::Close() {
  isOpen = false;
  jtag.DisconnectTarget(false);
  jtag.ClosePort();
  return true;
}

int RawJtagAdapter::LastError() {
  int number = static_cast<int>(jtag.lastError);
  jtag.lastError = RawNoError;
  return number;
}

const char* RawJtagAdapter::ErrorText(int number) {
  jtag.errorText = LoadText(RawErrorStringId(number));
  // Say which device or permission was missing.
  if (number == RawPortAccessFailed && !jtag.PortFailure().empty()) jtag.errorText += " (" + jtag.PortFailure() + ")";
  return jtag.errorText.c_str();
}

// A reset that let the device run, or a look at the smart adapter, leaves the device to itself; it
// must be under JTAG again before its memory is touched, or the writes go to a device that does
// not listen and nothing says so.
int RawJtagAdapter::HoldTarget() {
  if (jtag.targetHeld) return 0;
  jtag.ConnectLines();
  if (jtag.EnterJtag() == 0) return 0;
  jtag.lastError = RawDeviceNotFound;
  return -1;
}

int RawJtagAdapter::Erase(int type, uint32_t address, uint32_t) {
  if (HoldTarget() != 0) return -1;
  jtag.FlashErase(type, static_cast<uint16_t>(address));
  return 0;
}

int RawJtagAdapter::BlankCheck(uint32_t address, uint32_t length) {
  if (HoldTarget() != 0) return -1;
  return jtag.SignatureCompare(static_cast<uint16_t>(address), Words(length), nullptr);
}

int RawJtagAdapter::Write(uint32_t address, const uint8_t* data, uint32_t length) {
  if (jtag.identifiedRow == 0) {
    jtag.lastError = RawWriteFailed;
    return -1;
  }
  if (HoldTarget() != 0) return -1;
  std::vector<uint16_t> words = ToWords(data, length);
  jtag.FlashProgram(static_cast<uint16_t>(address), Words(length), words.data());
  return 0;
}

int RawJtagAdapter::Read(uint32_t address, uint8_t* data, uint32_t length) {
  if (jtag.identifiedRow == 0) {
    jtag.lastError = RawReadFailed;
    return -1;
  }
  if (HoldTarget() != 0) return -1;
  std::vector<uint16_t> words(Words(length));
  jtag.QuickRead(static_cast<uint16_t>(address), Words(length), words.data());
  for (uint32_t i = 0; i < words.size(); ++i) {
    data[2 * i] = static_cast<uint8_t>(words[i]);
    data[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
  }
  return 0;
}

int RawJtagAdapter::Verify(uint32_t address, const uint8_t* data, uint32_t length) {
  if (HoldTarget() != 0) return -1;
  std::vector<uint16_t> words = ToWords(data, length);
  return jtag.SignatureCompare(static_cast<uint16_t>(address), Words(length), words.data());
}

int RawJtagAdapter::Reset(int method, int execute, int release) {
  return jtag.ResetTarget(method, execute != 0, release != 0);
}

int RawJtagAdapter::Secure() { return jtag.BlowFuse(); }

int RawJtagAdapter::InfoText(char* out) {
  if (jtag.SelectPort(port) != 0) return -1;
  jtag.RestLines();
  jtag.SetDataBits(kTiberOut, true);
  jtag.SetControlBits(0x02, true);
  jtag.SetSupply(true);
  int result = jtag.TiberIdentify(out);
  jtag.RestLines();
  jtag.SetDataBits(kTiberOut, true);
  return result;
}
