#pragma once
// The serial line between a host and a simulated bootstrap loader: two directions of timed bytes,
// the modem lines as the usual wiring carries them to RST and TEST, and, when asked, the time every
// byte spends on the wire (11 bits at the sender's rate). Bytes sent at a rate or parity the
// receiver does not use arrive garbled, as on a real line.
#include <cstdint>
#include <deque>
#include <vector>

#include "simulators/bsl_rom_loader.h"

class SimClock {
 public:
  virtual ~SimClock() = default;
  virtual uint64_t NowUs() = 0;
  virtual void SleepUntilUs(uint64_t t) = 0;
};

// Time moves only when someone waits: time-outs cost nothing.
class VirtualSimClock : public SimClock {
 public:
  uint64_t NowUs() override { return now_; }
  void SleepUntilUs(uint64_t t) override {
    if (t > now_) now_ = t;
  }

 private:
  uint64_t now_ = 0;
};

class RealSimClock : public SimClock {
 public:
  RealSimClock();
  uint64_t NowUs() override;
  void SleepUntilUs(uint64_t t) override;

 private:
  int64_t originNs_;
};

struct BslLineCounters {
  uint64_t toLoader = 0;  // bytes the host put on the line
  uint64_t toHost = 0;    // bytes the loader put on the line
};

class BslLine : public BslLoaderLink {
 public:
  BslLine(BslRomLoader& loader, SimClock& clock, bool wireTime);

  // The host's side.
  void HostConfigure(uint32_t baudRate, bool parityEven);
  // Modem lines as the host drives them; the wiring turns them into pin levels (asserted DTR =
  // RST high, asserted RTS = TEST low), optionally through an adapter that inverts one of them.
  void HostSetLines(bool dtr, bool rts);
  uint32_t HostSend(const uint8_t* bytes, uint32_t count);
  uint32_t HostAvailable();
  uint32_t HostRead(uint8_t* buffer, uint32_t count);
  uint32_t HostOutputPending();
  void HostPurgeInput();
  void HostPurgeOutput();
  // Waits on the clock until `count` bytes have reached the host or timeoutUs have passed.
  void HostWait(uint32_t count, uint64_t timeoutUs);
  // Waits until the host's output has left or timeoutUs have passed.
  void HostWaitDrained(uint64_t timeoutUs);
  bool HungUp();

  // Delivers everything due by now to both ends.
  void Advance();
  // Lets the loader take every byte already sent, at the times they will arrive, so its answers
  // are scheduled at once. Only for a host that cannot act on the line meanwhile (one on a
  // pseudo-terminal, whose purges and modem lines the loader never sees).
  void RunLoaderAhead();
  // When the next byte is due at either end; UINT64_MAX when nothing is under way.
  uint64_t NextEventUs() const;

  void SetInvertedWiring(bool rst, bool tst) {
    invertRst_ = rst;
    invertTst_ = tst;
  }
  const BslLineCounters& Counters() const { return counters_; }
  void ResetCounters() { counters_ = {}; }
  SimClock& Clock() { return clock_; }

  // BslLoaderLink
  void Send(const uint8_t* bytes, size_t count, uint64_t readyUs) override;
  void ChangeBaudAfterOutput(uint32_t rate, uint64_t readyUs) override;
  void ResetBaud(uint32_t rate, uint64_t atUs) override;
  void HangUp(uint64_t atUs) override;

 private:
  struct TimedByte {
    uint64_t startUs;  // when its start bit goes out
    uint64_t atUs;     // when the receiver has it
    uint8_t value;
    uint32_t rate;
    bool parityEven;
  };
  struct RateChange {
    uint64_t atUs;
    uint32_t rate;
  };

  void AdvanceTo(uint64_t t);
  uint32_t LoaderRateAt(uint64_t t) const;
  // Whole microseconds per byte; the remainder carries over so that the average is exact.
  uint64_t ByteUs(uint32_t rate, uint64_t& remainder) const;

  BslRomLoader& loader_;
  SimClock& clock_;
  bool wireTime_;
  bool invertRst_ = false;
  bool invertTst_ = false;
  uint32_t hostRate_ = 9600;
  bool hostParityEven_ = true;
  std::vector<RateChange> loaderRates_;
  std::deque<TimedByte> toLoader_;
  std::deque<TimedByte> toHost_;
  std::deque<uint8_t> hostInput_;
  uint64_t toLoaderFreeUs_ = 0;
  uint64_t toHostFreeUs_ = 0;
  uint64_t toLoaderRemainder_ = 0;
  uint64_t toHostRemainder_ = 0;
  uint64_t hangUpUs_ = UINT64_MAX;
  BslLineCounters counters_;
};
