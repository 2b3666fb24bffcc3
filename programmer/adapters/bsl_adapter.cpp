#include "programmer/adapters/bsl_adapter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "programmer/adapters/adapter_errors.h"
#include "programmer/adapters/device_catalogue.h"
#include "programmer/strings/string_table.h"
#include "programmer/strings/text_ids.h"

namespace {

constexpr uint8_t kSync = 0x80;
constexpr uint8_t kAck = 0x90;
constexpr uint8_t kNak = 0xA0;
constexpr uint8_t kFailed = 0x70;

constexpr uint8_t kCmdPassword = 0x10;
constexpr uint8_t kCmdWriteBlock = 0x12;
constexpr uint8_t kCmdReadBlock = 0x14;
constexpr uint8_t kCmdEraseSegment = 0x16;
constexpr uint8_t kCmdMassErase = 0x18;
constexpr uint8_t kCmdLoadPc = 0x1A;
constexpr uint8_t kCmdEraseCheck = 0x1C;
constexpr uint8_t kCmdChangeBaud = 0x20;

constexpr uint32_t kPasswordAddress = 0xFFE0;
constexpr uint32_t kIdBlockAddress = 0x0FF0;
constexpr uint32_t kPatchAddress = 0x0220;
constexpr uint32_t kSegmentEraseKey = 0xA502;
constexpr uint32_t kMassEraseKey = 0xA506;
constexpr uint32_t kOldLoader = 0x0110;
constexpr uint32_t kBaudChangeLoader = 0x0160;
constexpr int kSyncAttempts = 10;
constexpr uint32_t kSyncTimeoutMs = 100;
constexpr uint32_t kEntryWaitMs = 250;
constexpr uint32_t kBaudSettleMs = 10;
constexpr uint32_t kHighSpeed = 38400;
constexpr uint32_t kLowSpeed = 9600;
constexpr int kMostResends = 2;

// Whether a frame that failed this way is worth sending again. A missing, short or garbled answer
// and a NAK are what a glitch on the cable leaves (the loader NAKs a frame whose checksum the
// glitch broke). Every command the adapter resends may run twice: the same block written again
// programs the same bits, a read or an erase check has no effect, an erase erases again. A NAK to
// the password is the loader's verdict on it and stands. After loading the program counter or
// changing the rate the loader may already be gone or elsewhere, so those are never resent.
bool Resendable(uint8_t command, int error) {
  if (command == kCmdLoadPc || command == kCmdChangeBaud) return false;
  switch (error) {
    case BslHeaderTimeout:
    case BslFrameTimeout:
    case BslBadChecksum: return true;
    case BslNakReceived: return command != kCmdPassword;
    default: return false;
  }
}

void Checksum(const uint8_t* bytes, size_t count, uint8_t& low, uint8_t& high) {
  // The inverse of the XOR of all little-endian words, taken bytewise.
  uint8_t even = 0, odd = 0;
  for (size_t i = 0; i < count; ++i) (i % 2 ? odd : even) ^= bytes[i];
  low = static_cast<uint8_t>(~even);
  high = static_cast<uint8_t>(~odd);
}

// The change-baud command to 38400 baud: its address field holds the clock values D1 (low byte)
// and D2 (high byte) of the device family, named by the family byte at 0x0FF0; its length field
// holds the rate D3.
struct FamilyClock {
  uint8_t family;
  uint32_t clockValues;
};
constexpr FamilyClock kHighSpeedClocks[] = {
    {0xF1, 0x87E0}, {0x11, 0x87E0}, {0x12, 0x87E0},  // F1xx
    {0xF4, 0xC800},                                  // F4xx
    {0xF2, 0x8C80},                                  // F2xx
};
constexpr uint32_t kHighSpeedRate = 2;
// Only F1xx devices carry the old loader that runs the patch.
constexpr uint8_t kPatchedFamily = 0xF1;

// The clock values for 38400 baud of a family; 0 for a family without known values.
uint32_t HighSpeedClockValues(uint8_t family) {
  for (const FamilyClock& entry : kHighSpeedClocks) {
    if (entry.family == family) return entry.clockValues;
  }
  return 0;
}

// How long the first answer byte may take. The loader answers the password and a block read, write
// or erase check within milliseconds; only the erases and the commands that leave the loader need
// the long wait. A lost answer to a data command then costs half a second, not three, and a job
// that meets a few glitches takes about as long as one that meets none.
uint32_t FirstAnswerWait(uint8_t command, const BslSession& s) {
  switch (command) {
    case kCmdPassword:
    case kCmdWriteBlock:
    case kCmdReadBlock:
    case kCmdEraseCheck: return s.byteTimeout;
    default: return s.headerFactor * s.byteTimeout;
  }
}

}  // namespace

BslSession::BslSession() { std::memset(password, 0xFF, sizeof(password)); }

BslAdapter::BslAdapter() = default;

BslAdapter::~BslAdapter() { session_.port.ClosePort(); }

void BslAdapter::SetOptions(bool patch, bool invertRst, bool invertTst, bool highSpeed) {
  session_.patchOption = patch;
  session_.invertRst = invertRst;
  session_.invertTst = invertTst;
  session_.highSpeed = highSpeed;
}

void BslAdapter::SetPassword(const uint8_t password[kBslPasswordSize]) {
  std::memcpy(session_.password, password, kBslPasswordSize);
}

void BslAdapter::SetPatchImage(std::span<const uint8_t> image) {
  patchImage_.assign(image.begin(), image.end());
}

// ---- Entry and synchronisation -----------------------------------------------------------------

void BslAdapter::EnterBsl(bool full) {
  SerialPort& port = session_.port;
  auto rst = [&](bool x) { port.SetDtr(x != session_.invertRst); };
  auto tst = [&](bool x) { port.SetRts(x != session_.invertTst); };
  // A reset brings the loader back to 9600 baud, whatever the line ran at before.
  if (port.baudRate != kLowSpeed) {
    port.baudRate = kLowSpeed;
    port.ApplyLineSettings();
  }
  rst(true);
  tst(true);
  port.Sleep(kEntryWaitMs);
  rst(false);
  if (full) {
    // Two TEST pulses while RST is low, then RST rises with TEST high: the ROM loader starts.
    tst(true);
    tst(false);
    tst(true);
    tst(false);
    rst(true);
    tst(true);
  } else {
    rst(true);
  }
  port.Sleep(kEntryWaitMs);
  port.Purge(false, true);
  port.Purge(true, false);
  session_.patchEntry = 0;
  session_.loaderVersion = 0;
  session_.passwordPending = true;
  session_.identifyPending = true;
  session_.targetRunning = !full;
}

bool BslAdapter::SyncBsl() {
  SerialPort& port = session_.port;
  for (int attempt = 0; attempt < kSyncAttempts; ++attempt) {
    port.Purge(true, false);
    port.WriteByte(kSync);
    if (port.ReadByte(kSyncTimeoutMs) == kAck) return true;
  }
  return false;
}

// ---- One command -------------------------------------------------------------------------------

bool BslAdapter::Exchange(uint8_t command, uint32_t address, uint32_t length, const uint8_t* data,
                          uint8_t* out) {
  BslSession& s = session_;
  int resends = 0;
  bool onlyNaks = true;
  while (!ExchangeOnce(command, address, length, data, out)) {
    if (resends > 0 && s.error == BslSyncFailed) {
      // The line went dead: the frame was not sent again, and what went wrong first is the news.
      --resends;
      s.error = s.resendCause;
      break;
    }
    onlyNaks = onlyNaks && s.error == BslNakReceived;
    if (resends == kMostResends || !Resendable(command, s.error)) break;
    s.resendCause = s.error;
    ++resends;
  }
  // A NAK that every sending earned is the loader's answer (not blank, not written), not noise.
  if (s.error == BslNoError || !onlyNaks) resentFrames += static_cast<uint32_t>(resends);
  return s.error == BslNoError;
}

bool BslAdapter::ExchangeOnce(uint8_t command, uint32_t address, uint32_t length, const uint8_t* data,
                              uint8_t* out) {
  BslSession& s = session_;
  SerialPort& port = s.port;
  const bool carriesData = command == kCmdPassword || command == kCmdWriteBlock;
  const uint8_t l1 = static_cast<uint8_t>(carriesData ? length + 4 : 4);
  s.frame[0] = kSync;
  s.frame[1] = command;
  s.frame[2] = l1;
  s.frame[3] = l1;
  s.frame[4] = static_cast<uint8_t>(address);
  s.frame[5] = static_cast<uint8_t>(address >> 8);
  s.frame[6] = static_cast<uint8_t>(length);
  s.frame[7] = static_cast<uint8_t>(length >> 8);
  if (carriesData && data) std::memcpy(s.frame + 8, data, length);
  Checksum(s.frame, 4u + l1, s.frame[4 + l1], s.frame[5 + l1]);

  if (!SyncBsl()) {
    s.error = BslSyncFailed;
    return false;
  }
  port.Purge(true, true);
  // The loader may refuse early, so stop sending at the first answer byte.
  for (uint32_t i = 0; i < l1 + 6u; ++i) {
    port.WriteByte(s.frame[i]);
    if (port.WaitForInput(0, 0) > 0) break;
  }

  if (port.WaitForInput(1, FirstAnswerWait(command, s)) == 0) {
    s.error = BslHeaderTimeout;
    return false;
  }
  port.ReadBytes(s.answer, 1, s.byteTimeout);
  bool framed = false;
  switch (s.answer[0]) {
    case kAck:
      s.error = BslNoError;
      break;
    case kNak:
      s.error = BslNakReceived;
      break;
    case kFailed:
      s.error = BslCommandFailed;
      break;
    case kSync: {
      if (port.ReadBytes(s.answer + 1, 3, s.byteTimeout) != 3) {
        s.error = BslFrameTimeout;
        break;
      }
      if (s.answer[2] != s.answer[3]) {
        s.error = BslBadChecksum;
        break;
      }
      const uint32_t count = s.answer[2];
      if (port.ReadBytes(s.answer + 4, count + 2, s.byteTimeout) != count + 2) {
        s.error = BslFrameTimeout;
        break;
      }
      uint8_t low, high;
      Checksum(s.answer, 4 + count, low, high);
      s.error = (low == s.answer[4 + count] && high == s.answer[5 + count]) ? BslNoError : BslBadChecksum;
      framed = true;
      break;
    }
    default:
      // A byte no loader sends: the answer was damaged on the line.
      s.error = BslBadChecksum;
      break;
  }
  if (s.error == BslNoError && out) {
    // A request for data is answered only by a frame that carries it; anything else would leave
    // the caller's buffer as it was and call that a success.
    if (!framed || s.answer[2] < length) {
      s.error = BslBadChecksum;
    } else {
      std::memcpy(out, s.answer + 4, std::min<uint32_t>(s.answer[2], length));
    }
  }
  return s.error == BslNoError;
}

// ---- Block loops -------------------------------------------------------------------------------

bool BslAdapter::ReadBlocks(uint32_t address, uint8_t* data, uint32_t length) {
  uint32_t remaining = length, position = 0;
  while (remaining > 0) {
    uint32_t chunk = std::min<uint32_t>(remaining, kBslBlockSize);
    if (!Exchange(kCmdReadBlock, address & 0xFFFF, chunk + (chunk & 1), nullptr, data + position)) return false;
    address += chunk;
    position += chunk;
    remaining -= chunk;
  }
  return true;
}

bool BslAdapter::WriteBlocks(uint32_t address, const uint8_t* data, uint32_t length) {
  uint32_t remaining = length, position = 0;
  while (remaining > 0) {
    uint32_t chunk = std::min<uint32_t>(remaining, kBslBlockSize);
    if (!Exchange(kCmdWriteBlock, address & 0xFFFF, chunk + (chunk & 1), data + position, nullptr)) return false;
    address += chunk;
    position += chunk;
    remaining -= chunk;
  }
  return true;
}

bool BslAdapter::EraseCheckBlocks(uint32_t address, uint32_t length) {
  uint32_t remaining = length;
  while (remaining > 0) {
    uint32_t chunk = std::min<uint32_t>(remaining, kBslBlockSize);
    if (!Exchange(kCmdEraseCheck, address & 0xFFFF, chunk, nullptr, nullptr)) return false;
    address += chunk;
    remaining -= chunk;
  }
  return true;
}

// A loader that cannot check erasure itself (1.10 without the patch) still reads memory: the range
// is read back in the usual blocks and compared with 0xFF.
bool BslAdapter::ReadBackBlankCheck(uint32_t address, uint32_t length) {
  BslSession& s = session_;
  if (!s.readBackExplained && notice) notice(TextBlankCheckReadsBack, 0);
  s.readBackExplained = true;
  uint8_t block[kBslBlockSize + 1];
  for (uint32_t done = 0; done < length;) {
    uint32_t chunk = std::min<uint32_t>(length - done, kBslBlockSize);
    if (!ReadBlocks(address + done, block, chunk)) return false;
    const uint8_t* programmed = std::find_if(block, block + chunk, [](uint8_t b) { return b != 0xFF; });
    if (programmed != block + chunk) {
      if (notice) notice(TextFirstNotBlankAt, (address + done + static_cast<uint32_t>(programmed - block)) & 0xFFFF);
      // What the loader's own erase check answers for a range that is not blank.
      s.error = BslNakReceived;
      return false;
    }
    done += chunk;
  }
  return true;
}

// ---- Password, identification, patch -----------------------------------------------------------

bool BslAdapter::SendPassword() {
  BslSession& s = session_;
  if (!s.passwordPending) return true;
  s.error = BslNoError;
  if (!Exchange(kCmdPassword, kPasswordAddress, kBslPasswordSize, s.password, nullptr)) {
    // A device whose vector table is blank takes thirty-two 0xFF bytes.
    uint8_t blank[kBslPasswordSize];
    std::memset(blank, 0xFF, sizeof(blank));
    if (Exchange(kCmdPassword, kPasswordAddress, kBslPasswordSize, blank, nullptr)) {
      std::memcpy(s.password, blank, sizeof(blank));
    }
  }
  if (s.error == BslNoError) {
    s.passwordPending = false;
    return true;
  }
  if (s.error == BslNakReceived) s.error = BslPasswordMismatch;
  return false;
}

bool BslAdapter::IdentifyBsl() {
  BslSession& s = session_;
  s.error = BslNoError;
  uint8_t id[16];
  if (ReadBlocks(kIdBlockAddress, id, sizeof(id))) {
    std::memcpy(s.idBlock, id, sizeof(id));
    s.identifiedRow = FindDevice(id, 0xFFFF);
    s.loaderVersion = (uint32_t{id[10]} << 8) | id[11];
  }
  return s.error == BslNoError;
}

bool BslAdapter::NeedsPatch() const {
  return session_.loaderVersion <= kOldLoader && session_.patchEntry == 0;
}

bool BslAdapter::EnsureReady() {
  BslSession& s = session_;
  if (!SendPassword()) return false;
  if (s.identifyPending) {
    if (!IdentifyBsl()) return true;
    // Rows that differ only in their fuses look alike here: a named device with the target's
    // bytes settles which it is, and one without them is no device to write to.
    // "DEFAULT" names no device: it is what an earlier job fell back to.
    if (s.namedRow != 0 && s.namedRow != kDefaultDeviceRow && s.namedRow != s.identifiedRow) {
      if (!RowMatchesId(s.namedRow, s.idBlock)) {
        s.error = BslWrongDevice;
        return false;
      }
      s.identifiedRow = s.namedRow;
    }
    s.identifyPending = false;
    if (s.identifiedRow == 0) s.identifiedRow = deviceRow;
    if (device) FillDeviceInfo(s.identifiedRow, *device);
    if (s.loaderVersion <= kOldLoader && s.patchOption && !patchImage_.empty()) {
      UploadPatch();
    } else if (s.highSpeed && s.loaderVersion >= kBaudChangeLoader) {
      ChangeToHighSpeed();
    }
  }
  return true;
}

// Loaders from 1.60 on change their rate themselves; older ones only through the patch.
void BslAdapter::ChangeToHighSpeed() {
  BslSession& s = session_;
  uint32_t clock = HighSpeedClockValues(s.idBlock[0]);
  if (clock == 0) return;
  int before = s.error;
  if (Exchange(kCmdChangeBaud, clock, kHighSpeedRate, nullptr, nullptr)) {
    s.port.Sleep(kBaudSettleMs);
    s.port.baudRate = kHighSpeed;
    s.port.ApplyLineSettings();
  }
  // A refused change leaves the line at 9600, which still works.
  s.error = before;
}

bool BslAdapter::EraseBsl(int type, uint32_t address) {
  BslSession& s = session_;
  if (type == EraseSegment) {
    return Exchange(kCmdEraseSegment, address & 0xFFFF, kSegmentEraseKey, nullptr, nullptr);
  }
  int count = NeedsPatch() ? 20 : 1;
  for (int i = 0; i < count; ++i) {
    if (!Exchange(kCmdMassErase, 0xFF00, kMassEraseKey, nullptr, nullptr)) break;
  }
  if (s.error != BslNoError) return false;
  // The vector table is erased now, and with it the password.
  std::memset(s.password, 0xFF, sizeof(s.password));
  if (s.patchEntry == 0) Exchange(kCmdPassword, kPasswordAddress, kBslPasswordSize, s.password, nullptr);
  s.error = BslNoError;
  return true;
}

bool BslAdapter::UploadPatch() {
  BslSession& s = session_;
  s.patchEntry = 0;
  s.error = BslNoError;
  const uint32_t size = static_cast<uint32_t>(patchImage_.size());
  bool ok = size >= 2 && size <= s.scratch.size() - 1 && Exchange(kCmdLoadPc, 0x0C22, 0, nullptr, nullptr) &&
            Exchange(kCmdPassword, kPasswordAddress, kBslPasswordSize, s.password, nullptr) &&
            WriteBlocks(kPatchAddress, patchImage_.data(), size) &&
            ReadBlocks(kPatchAddress, s.scratch.data(), size) &&
            std::equal(patchImage_.begin(), patchImage_.end(), s.scratch.begin());
  uint8_t entry[2] = {};
  ok = ok && ReadBlocks(kPatchAddress, entry, 2);
  if (ok) {
    s.patchEntry = entry[0] | (entry[1] << 8);
    ok = s.patchEntry != 0 && Exchange(kCmdLoadPc, s.patchEntry, 0, nullptr, nullptr);
  }
  if (ok && s.highSpeed) {
    ok = Exchange(kCmdChangeBaud, HighSpeedClockValues(kPatchedFamily), kHighSpeedRate, nullptr, nullptr);
    if (ok) {
      s.port.Sleep(kBaudSettleMs);
      s.port.baudRate = kHighSpeed;
      ok = s.port.ApplyLineSettings();
    }
  }
  if (!ok) {
    s.error = BslPatchFailed;
    return false;
  }
  s.error = BslNoError;
  return true;
}

// ---- Slots -------------------------------------------------------------------------------------

const char* BslAdapter::Name() { return "BSL"; }

int BslAdapter::BlockSize() { return kBslBlockSize; }

bool BslAdapter::Open() {
  BslSession& s = session_;
  isOpen = false;
  s.namedRow = deviceRow;
  if (deviceRow == 0) deviceRow = kDefaultDeviceRow;
  if (device) FillDeviceInfo(deviceRow, *device);
  s.port.SetName(port);
  s.port.baudRate = kLowSpeed;
  s.port.parity = kEvenParity;
  s.port.queueSize = 512;
  if (!s.port.OpenPort()) {
    s.error = BslOpenFailed;
    return false;
  }
  s.error = BslNoError;
  s.readBackExplained = false;
  EnterBsl(true);
  if (!EnsureReady() && s.error == BslWrongDevice) {
    s.port.ClosePort();
    return false;
  }
  isOpen = true;
  return true;
}

bool BslAdapter::Close() {
  BslSession& s = session_;
  isOpen = false;
  if (s.port.IsOpen()) {
    s.port.WaitForOutputDrained(s.byteTimeout);
    if (!s.port.ClosePort()) {
      s.error = BslCloseFailed;
      return false;
    }
  }
  s.error = BslNoError;
  return true;
}

int BslAdapter::LastError() {
  int number = session_.error;
  session_.error = BslNoError;
  return number;
}

bool BslAdapter::IsLinkError(int number) {
  // A NAK or a failed command is the loader answering; these are the loader not being heard.
  return number == BslOpenFailed || number == BslSyncFailed || number == BslHeaderTimeout ||
         number == BslFrameTimeout || number == BslBadChecksum;
}

const char* BslAdapter::ErrorText(int number) {
  BslSession& s = session_;
  s.errorText = LoadText(BslErrorStringId(number));
  if (number == BslWrongDevice) {
    auto names = DeviceNames();
    auto name = [&](int row) { return names[row >= 0 && static_cast<size_t>(row) < names.size() ? row : 0]; };
    s.errorText = FormatText(BslErrorStringId(number), name(s.namedRow), name(FindDevice(s.idBlock, 0xFFFF)),
                             unsigned{s.idBlock[0]}, unsigned{s.idBlock[1]});
  }
  // Say why the port would not open (a missing group membership, say), where that is known.
  if (number == BslOpenFailed && !s.port.OpenFailure().empty()) s.errorText += ". " + s.port.OpenFailure();
  return s.errorText.c_str();
}

void BslAdapter::RetakeTarget() {
  if (session_.targetRunning) EnterBsl(true);
}

int BslAdapter::Erase(int type, uint32_t address, uint32_t /*length*/) {
  RetakeTarget();
  return EraseBsl(type, address) ? 0 : -1;
}

int BslAdapter::BlankCheck(uint32_t address, uint32_t length) {
  RetakeTarget();
  if (!EnsureReady()) return -1;
  if (NeedsPatch()) return ReadBackBlankCheck(address, length) ? 0 : -1;
  return EraseCheckBlocks(address, length) ? 0 : -1;
}

int BslAdapter::Write(uint32_t address, const uint8_t* data, uint32_t length) {
  RetakeTarget();
  if (!EnsureReady()) return -1;
  return WriteBlocks(address, data, length) ? 0 : -1;
}

int BslAdapter::Read(uint32_t address, uint8_t* data, uint32_t length) {
  RetakeTarget();
  if (!EnsureReady()) return -1;
  return ReadBlocks(address, data, length) ? 0 : -1;
}

int BslAdapter::Verify(uint32_t, const uint8_t*, uint32_t) {
  session_.error = BslNotImplemented;
  return -1;
}

int BslAdapter::Reset(int /*method*/, int /*execute*/, int release) {
  EnterBsl(release == 0);
  return 0;
}

int BslAdapter::Secure() {
  session_.error = BslNotImplemented;
  return -1;
}

int BslAdapter::InfoText(char* out) {
  // Without a port there is nothing to ask; keep the reason rather than a later sync failure.
  if (!Open()) return -1;
  if (!EnsureReady()) return -1;
  std::snprintf(out, kInfoTextSize, "BSL v%x.%x", (session_.loaderVersion >> 8) & 0xFF,
                session_.loaderVersion & 0xFF);
  return 0;
}
