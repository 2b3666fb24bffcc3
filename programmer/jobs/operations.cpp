// The job steps, taken one per RunNextStep call in a fixed order.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "programmer/adapters/device_catalogue.h"
#include "programmer/adapters/target_adapter.h"
#include "programmer/image/memory_image.h"
#include "programmer/jobs/job_runner.h"
#include "programmer/strings/text_ids.h"

namespace {

// A failed verify lists this many differing bytes after its count.
constexpr size_t kMismatchLines = 8;

// The steps that need no open target, then those that do, each list in the order it is taken.
constexpr uint32_t kStepsWithoutTarget[] = {JobAdapterInfo, JobDumpDeviceId};
constexpr uint32_t kStepsOnTarget[] = {JobReset,       JobErase,      JobBlankCheck, JobProgram,
                                       JobVerify,      JobRead,       JobWriteSerial, JobReadSerial,
                                       JobDumpRam,     JobDumpBsl,    JobSecure};

constexpr uint32_t kStepsUsingImage = JobDumpDeviceId | JobProgram | JobVerify | JobRead | JobDumpRam | JobDumpBsl;

constexpr uint16_t kSupplyMillivolts = 3600;
constexpr int kResetMethod = 7, kResetExecute = 1, kResetRelease = 1;
constexpr int kPatchAttempts = 5;
constexpr uint32_t kInfoSegmentSize = 128;
constexpr uint32_t kMainSegmentSize = 512;
constexpr uint32_t kRamDumpStart = 0x0200;
constexpr uint32_t kLoaderDumpStart = 0x0C00;
constexpr uint32_t kLoaderDumpLength = 0x03F0;
constexpr uint32_t kIdBlockAddress = 0x0FF0;
constexpr uint32_t kConfigAddress = 0x1000;
constexpr size_t kInfoReadBuffer = 512;

// SegmentPatch's answer when it has reported its own failure already.
constexpr int kPatchFailureReported = -2;

// Room for a read of length bytes: adapters move whole words, so an odd length gets one more.
std::vector<uint8_t> ReadBuffer(size_t length, size_t atLeast = 2) {
  return std::vector<uint8_t>(std::max(atLeast, length + (length & 1)));
}

void StoreBytes(MemoryImage& image, uint32_t address, const uint8_t* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) image.SetByte(address + i, bytes[i]);
}

}  // namespace

bool JobRunner::RunNextStep() {
  try {
    if (jobFlags == 0 || adapter == nullptr) return false;
    for (uint32_t flag : kStepsWithoutTarget) {
      if (jobFlags & flag) {
        jobFlags &= ~flag;
        return NoteResends(RunStep(flag));
      }
    }
    // The flags stay pending while the target is opened; the next call takes them.
    if (!adapter->isOpen) return NoteResends(Identify());
    for (uint32_t flag : kStepsOnTarget) {
      if (jobFlags & flag) {
        jobFlags &= ~flag;
        return NoteResends(RunStep(flag));
      }
    }
    return false;
  } catch (...) {
    LogLine(TextUnhandled);
    return false;
  }
}

bool JobRunner::NoteResends(bool result) {
  if (adapter->resentFrames > 0) {
    LogLine(TextFramesResent, static_cast<int>(adapter->resentFrames));
    adapter->resentFrames = 0;
  }
  return result;
}

bool JobRunner::RunStep(uint32_t flag) {
  report.lastStep = flag;
  // A front end that forgot its image is a programming error, caught like any other.
  if ((flag & kStepsUsingImage) && image == nullptr) throw std::logic_error("job without an image");
  switch (flag) {
    case JobAdapterInfo: return AdapterInfoStep();
    case JobDumpDeviceId: return DumpDeviceIdStep();
    case JobReadSerial: return ReadSerialStep();
    default: break;
  }
  if (!adapter->isOpen) return false;
  switch (flag) {
    case JobReset: return ResetStep();
    case JobErase: return EraseStep();
    case JobBlankCheck: return BlankCheckStep();
    case JobProgram: return ProgramStep();
    case JobVerify: return VerifyStep();
    case JobRead: return ReadStep();
    case JobWriteSerial: return WriteSerialStep();
    case JobDumpRam:
      return DumpStep(kRamDumpStart, device.ramEnd > kRamDumpStart - 1 ? device.ramEnd - (kRamDumpStart - 1) : 0);
    case JobDumpBsl: return DumpStep(kLoaderDumpStart, kLoaderDumpLength);
    case JobSecure: return SecureStep();
    default: return false;
  }
}

bool JobRunner::Identify() {
  report.lastStep = kIdentifyStep;
  BeginStep(TextInitialize);
  device.vcc = kSupplyMillivolts;
  adapter->device = &device;
  adapter->deviceRow = static_cast<int>(requestedDevice);
  adapter->notice = [this](int textId, uint32_t argument) { LogLine(textId, unsigned{argument}); };
  if (adapter->Open()) {
    // The name comes from the target's library or the catalogue; never trust its terminator.
    std::string name(device.name, strnlen(device.name, sizeof device.name));
    LogLine(TextDevice, name.c_str(), unsigned{device.infoStart}, unsigned{device.infoEnd},
            unsigned{device.mainStart}, unsigned{device.mainEnd});
    requestedDevice = device.deviceIndex;
  } else {
    requestedDevice = 0;
    ReportAdapterError();
  }
  PostNotify(NotifyJobState, kJobStartWaitMs);
  return requestedDevice != 0;
}

bool JobRunner::AdapterInfoStep() {
  BeginStep(TextAdapterInfo);
  device.vcc = kSupplyMillivolts;
  adapter->device = &device;
  adapter->deviceRow = static_cast<int>(requestedDevice);
  char text[kInfoTextSize + 1] = {};
  if (adapter->InfoText(text) != 0) {
    ReportAdapterError();
    return false;
  }
  text[kInfoTextSize] = '\0';
  BeginStep(TextAdapterName, text);
  return true;
}

bool JobRunner::DumpDeviceIdStep() {
  // Only a kind that reads the block and the fuses itself has anything to show.
  if ((adapter->Capabilities() & CapDumpsDeviceId) == 0) {
    BeginStep(TextOnlyRaw);
    SetErrorMark();
    return false;
  }
  std::memset(device.idBlock, 0, sizeof device.idBlock);
  device.configValue = 0xFFFF;
  Identify();
  image->Clear();
  StoreBytes(*image, kIdBlockAddress, device.idBlock, sizeof device.idBlock);
  image->SetByte(kConfigAddress, static_cast<uint8_t>(device.configValue));
  image->SetByte(kConfigAddress + 1, static_cast<uint8_t>(device.configValue >> 8));
  return true;
}

bool JobRunner::ResetStep() {
  BeginStep(TextReset);
  return ReportResult(adapter->Reset(kResetMethod, kResetExecute, kResetRelease));
}

bool JobRunner::EraseStep() {
  BeginStep(TextErase);
  const int type = eraseInfoMemory ? EraseAll : EraseMain;
  return ReportResult(adapter->Erase(type, device.mainStart, device.mainEnd - device.mainStart + 1));
}

bool JobRunner::BlankCheckStep() {
  BeginStep(TextBlankCheck);
  int result = 0;
  if (eraseInfoMemory) result = adapter->BlankCheck(device.infoStart, device.infoEnd - device.infoStart + 1);
  if (result == 0) result = adapter->BlankCheck(device.mainStart, device.mainEnd - device.mainStart + 1);
  if (result == 0) {
    ReportOk();
    return true;
  }
  // Whatever made the check fail, the user needs to know the device may hold data.
  report.notBlank = true;
  report.blankCheckLostLink = adapter->IsLinkError(adapter->LastError());
  BeginStep(TextNotErased);
  SetErrorMark();
  return false;
}

std::pair<uint32_t, uint32_t> JobRunner::ClampToDevice() {
  uint32_t start = image->LowAddress();
  uint32_t end = image->HighAddress();
  if (start < device.infoStart) {
    start = device.infoStart;
    LogLine(TextStartOfDevice, start);
  }
  if (end > device.mainEnd) {
    end = device.mainEnd;
    LogLine(TextEndOfDevice, end);
  }
  return {start, end};
}

bool JobRunner::ProgramStep() {
  BeginStep(TextProgram);
  auto [start, end] = ClampToDevice();
  image->ClearFlags(CellError);
  if (!eraseInfoMemory && start <= device.infoEnd) start = device.mainStart;
  Notify(NotifyProgressBegin, end);
  const DeviceInfo& info = device;
  ImageRunReader reader(start, end, 4 * adapter->BlockSize(), true,
                        [&info](uint32_t address) { return IsFlashAddress(info, address); }, *image);
  // Adapters program whole words, so an odd run sends the byte after it too: make that one erased
  // flash, which programming leaves as it is.
  std::vector<uint8_t> bytes = ReadBuffer(4 * adapter->BlockSize());
  int result = 0;
  uint32_t address = 0, length = 0;
  bool anyRun = false;
  while (reader.Next(address, length)) {
    if (CancelRequested()) {
      Notify(NotifyProgressEnd);
      return false;
    }
    anyRun = true;
    std::ranges::copy(reader.Run(), bytes.begin());
    if (length & 1) bytes[length] = 0xFF;
    result = adapter->Write(address, bytes.data(), length);
    if (result != 0) break;
    Notify(NotifyProgressPos, address);
  }
  Notify(NotifyProgressEnd);
  if (!anyRun) return ReportNothingInDevice();
  if (ReportResult(result)) return true;
  image->SetFlags(address, length, CellError);
  PostNotify(NotifyShowAddress, address);
  return false;
}

bool JobRunner::VerifyStep() {
  BeginStep(TextVerify);
  int errors = 0;
  auto [start, end] = ClampToDevice();
  image->ClearFlags(CellVerified | CellError);
  Notify(NotifyProgressBegin, end);
  const DeviceInfo& info = device;
  ImageRunReader reader(start, end, 4 * adapter->BlockSize(), true,
                        [&info](uint32_t address) { return IsFlashAddress(info, address); }, *image);
  // The reader's buffer holds the image's bytes; the device's go beside them.
  std::vector<uint8_t> deviceBytes = ReadBuffer(4 * adapter->BlockSize());
  int result = 0;
  uint32_t address = 0, length = 0;
  bool anyRun = false;
  struct Mismatch {
    uint32_t address;
    uint8_t device, image;
  };
  std::vector<Mismatch> mismatches;
  while (reader.Next(address, length)) {
    if (CancelRequested()) {
      Notify(NotifyProgressEnd);
      return false;
    }
    anyRun = true;
    result = adapter->Read(address, deviceBytes.data(), length);
    if (result != 0) break;
    const auto expected = reader.Run();
    for (uint32_t i = 0; i < length && mismatches.size() < kMismatchLines; ++i) {
      if (deviceBytes[i] != expected[i]) mismatches.push_back({address + i, deviceBytes[i], expected[i]});
    }
    errors += static_cast<int>(image->CompareBytes(deviceBytes, address, length));
    Notify(NotifyProgressPos, address);
  }
  Notify(NotifyProgressEnd);
  PostNotify(NotifyShowAddress, image->FirstErrorCell());
  if (result != 0) {
    ReportAdapterError();
    return false;
  }
  if (!anyRun) return ReportNothingInDevice();
  if (errors == 0) {
    ReportOk();
    return true;
  }
  report.verifyMismatches = static_cast<uint32_t>(errors);
  BeginStep(TextVerifyFailed, errors);
  SetErrorMark();
  for (const Mismatch& m : mismatches) LogLine(TextMismatch, m.address, unsigned{m.device}, unsigned{m.image});
  return false;
}

// A step that found nothing to work on has done nothing, which is no success.
bool JobRunner::ReportNothingInDevice() {
  if (image->LoadedRange() == 0) {
    BeginStep(TextImageEmpty);
  } else {
    BeginStep(TextOutsideDevice, image->LowAddress(), image->HighAddress(), unsigned{device.infoStart},
              unsigned{device.infoEnd}, unsigned{device.mainStart}, unsigned{device.mainEnd});
  }
  SetErrorMark();
  return false;
}

bool JobRunner::ReadStep() {
  image->Clear();
  BeginStep(TextRead);
  Notify(NotifyProgressBegin, (device.infoEnd - device.infoStart) + (device.mainEnd - device.mainStart) + 2);
  PostNotify(NotifyShowAddress, device.infoStart);
  const uint32_t infoLength = device.infoEnd - device.infoStart + 1;
  const uint32_t chunk = 2 * adapter->BlockSize();
  std::vector<uint8_t> buffer = ReadBuffer(std::max<size_t>(infoLength, chunk), kInfoReadBuffer);
  int result = adapter->Read(device.infoStart, buffer.data(), infoLength);
  if (result == 0) {
    StoreBytes(*image, device.infoStart, buffer.data(), infoLength);
    Notify(NotifyProgressPos, device.infoEnd + 1);
  }
  uint32_t address = device.mainStart;
  while (result == 0 && address <= device.mainEnd) {
    if (CancelRequested()) {
      Notify(NotifyProgressEnd);
      return false;
    }
    const uint32_t count = std::min(chunk, device.mainEnd - address + 1);
    result = adapter->Read(address, buffer.data(), count);
    if (result == 0) StoreBytes(*image, address, buffer.data(), count);
    address += count;
    Notify(NotifyProgressPos, address);
  }
  Notify(NotifyProgressEnd);
  return ReportResult(result);
}

// A serial request without bytes is a caller's fault, caught by RunNextStep.
bool JobRunner::CheckSerialRequest() {
  if (serialLength < 1 || serialBuffer == nullptr) throw std::invalid_argument("empty serial-number request");
  return true;
}

bool JobRunner::WriteSerialStep() {
  // A result left from an earlier job must not read as this one's.
  report.serialResult = false;
  if (!IsFlashAddress(device, serialAddress)) {
    BeginStep(TextNotInFlash, serialAddress);
    SetErrorMark();
    return false;
  }
  BeginStep(TextWriteSerial, serialAddress);
  CheckSerialRequest();
  const int result = SegmentPatch(serialAddress, serialBuffer, serialLength);
  const bool ok = result != kPatchFailureReported && ReportResult(result);
  // The buffer then holds what the device has now.
  if (ok) adapter->Read(serialAddress, serialBuffer, serialLength);
  report.serialResult = ok;
  Notify(NotifySerialDone);
  return ok;
}

bool JobRunner::ReadSerialStep() {
  report.serialResult = false;
  if (!adapter->isOpen) return false;
  if (!IsFlashAddress(device, serialAddress)) {
    BeginStep(TextNotInFlash, serialAddress);
    SetErrorMark();
    return false;
  }
  BeginStep(TextReadSerial, serialAddress);
  CheckSerialRequest();
  const bool ok = ReportResult(adapter->Read(serialAddress, serialBuffer, serialLength));
  if (ok) report.serialResult = true;
  Notify(NotifySerialDone);
  return ok;
}

bool JobRunner::DumpStep(uint32_t address, uint32_t length) {
  BeginStep(TextDump);
  image->Clear();
  std::vector<uint8_t> buffer = ReadBuffer(length);
  const int result = adapter->Read(address, buffer.data(), length);
  if (result == 0) StoreBytes(*image, address, buffer.data(), length);
  return ReportResult(result);
}

bool JobRunner::SecureStep() {
  BeginStep(TextSecure);
  return ReportResult(adapter->Secure());
}

int JobRunner::SegmentPatch(uint32_t address, const uint8_t* data, uint32_t length) {
  const uint32_t segment = address < device.mainStart ? kInfoSegmentSize : kMainSegmentSize;
  const uint32_t base = address / segment * segment;
  const uint32_t offset = address - base;
  LogLine(TextPatchBackup, base, base + segment - 1);
  // Bytes past the segment would land in a segment that is neither backed up nor erased.
  if (length > segment - offset) {
    BeginStep(TextPatchCrossesSegment, address, address + length - 1);
    SetErrorMark();
    return kPatchFailureReported;
  }
  std::vector<uint8_t> buffer(segment);

  bool done = false;
  for (int attempt = 0; attempt < kPatchAttempts && !done; ++attempt)
    done = adapter->Read(base, buffer.data(), segment) == 0 && adapter->Verify(base, buffer.data(), segment) == 0;
  if (!done) {
    BeginStep(TextPatchCantRead);
    SetErrorMark();
    return -1;
  }

  BeginStep(TextPatchErase);
  bool erased = false;
  for (int attempt = 0; attempt < kPatchAttempts && !erased; ++attempt)
    erased = adapter->Erase(EraseSegment, base, segment) == 0 && adapter->BlankCheck(base, segment) == 0;
  if (erased) {
    std::memcpy(buffer.data() + offset, data, length);
  } else {
    // The segment may be half erased: put the old bytes back.
    BeginStep(TextPatchEraseFailed);
    SetErrorMark();
  }

  BeginStep(TextPatchWrite);
  int result = -1;
  for (int attempt = 0; attempt < kPatchAttempts; ++attempt) {
    result = adapter->Write(base, buffer.data(), segment);
    if (result == 0) result = adapter->Verify(base, buffer.data(), segment);
    if (result == 0) break;
  }
  if (erased || result != 0) return result;
  // The old bytes are back, but the new ones were never written.
  BeginStep(TextPatchNotWritten);
  SetErrorMark();
  return kPatchFailureReported;
}
