#pragma once
// The target reached through the MSP430's serial bootstrap loader on a COM port: DTR drives RST,
// RTS drives TEST, 9600 baud 8E1, a 32-byte password before protected commands.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "programmer/adapters/adapter_errors.h"
#include "programmer/adapters/serial_port.h"
#include "programmer/adapters/target_adapter.h"

constexpr int kBslBlockSize = 250;
constexpr int kBslPasswordSize = 32;
constexpr uint32_t kBslPatchSize = 1062;

// The protocol state of one adapter.
struct BslSession {
  bool passwordPending = true;
  bool identifyPending = true;
  bool invertRst = false;
  bool invertTst = false;
  bool highSpeed = false;
  uint32_t patchEntry = 0;
  uint32_t loaderVersion = 0;
  // A blank device's vector table until the first job sets it from the image.
  uint8_t password[kBslPasswordSize];
  SerialPort port;
  uint32_t byteTimeout = 500;
  uint32_t headerFactor = 6;
  int error = 0;
  int resendCause = 0;  // the error that made the last frame go out again
  std::string errorText;
  uint8_t answer[4 + 255 + 2] = {};
  uint8_t frame[260] = {};
  std::vector<uint8_t> scratch = std::vector<uint8_t>(kBslPatchSize + 2);
  int identifiedRow = 0;
  bool patchOption = false;
  // The identification block as last read: its family byte picks the clock values of a baud change.
  uint8_t idBlock[16] = {};
  // The log has been told, since Open, that blank checks read the memory back.
  bool readBackExplained = false;
  // A reset let the target run its own program: the loader must be entered again before the next
  // command, or that command goes to a target that does not listen.
  bool targetRunning = false;
  // The catalogue row the user named for this connection (0: none); the loader cannot read the
  // configuration fuses, so it alone tells apart rows that differ only there.
  int namedRow = 0;

  BslSession();
};

class BslAdapter : public TargetAdapter {
 public:
  // The loader has no fuse command and cannot read the configuration fuses.
  static constexpr uint32_t kCapabilities = 0;

  BslAdapter();
  ~BslAdapter() override;

  const char* Name() override;
  int BlockSize() override;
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
  bool IsLinkError(int number) override;
  bool RefusesPassword(int number) const override { return number == BslPasswordMismatch; }
  bool TargetAnswered() const override { return !session_.identifyPending; }
  uint32_t Capabilities() const override { return kCapabilities; }

  // The four options of the settings, copied in by the owner between jobs.
  void SetOptions(bool patch, bool invertRst, bool invertTst, bool highSpeed);
  void SetPassword(const uint8_t password[kBslPasswordSize]);
  bool PasswordPending() const { return session_.passwordPending; }
  // Where COM names lead, as the settings keep it.
  void SetPortMap(PortMap map) { session_.port.SetPortMap(std::move(map)); }
  // The program that replaces an old loader in RAM; none is shipped, so by default there is none
  // and the patch option has no effect.
  void SetPatchImage(std::span<const uint8_t> image);

  BslSession& Session() { return session_; }

 private:
  void EnterBsl(bool full);
  // Enters the loader again after a reset that let the target run.
  void RetakeTarget();
  bool SyncBsl();
  bool Exchange(uint8_t command, uint32_t address, uint32_t length, const uint8_t* data, uint8_t* out);
  bool ExchangeOnce(uint8_t command, uint32_t address, uint32_t length, const uint8_t* data, uint8_t* out);
  bool ReadBlocks(uint32_t address, uint8_t* data, uint32_t length);
  bool WriteBlocks(uint32_t address, const uint8_t* data, uint32_t length);
  bool EraseCheckBlocks(uint32_t address, uint32_t length);
  bool ReadBackBlankCheck(uint32_t address, uint32_t length);
  bool SendPassword();
  bool IdentifyBsl();
  bool NeedsPatch() const;
  bool EnsureReady();
  bool EraseBsl(int type, uint32_t address);
  bool UploadPatch();
  void ChangeToHighSpeed();

  BslSession session_;
  std::vector<uint8_t> patchImage_;
};
