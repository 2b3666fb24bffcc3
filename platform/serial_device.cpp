#include "platform/serial_device.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct BaudEntry {
  uint32_t rate;
  speed_t speed;
};

constexpr BaudEntry kBaudRates[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},   {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
    {230400, B230400},
};

void SleepMicroseconds(uint64_t us) {
  timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

class TerminalDevice : public SerialDevice {
 public:
  // found: the settings the device had when it was opened, given back when it closes.
  TerminalDevice(int fd, const termios& found) : fd_(fd), found_(found) {}
  ~TerminalDevice() override { Close(); }

  bool Configure(const SerialLineSettings& settings) override {
    const BaudEntry* baud = std::find_if(std::begin(kBaudRates), std::end(kBaudRates),
                                         [&](const BaudEntry& e) { return e.rate == settings.baudRate; });
    if (baud == std::end(kBaudRates)) return false;
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR);
    if (settings.parityEven) {
      tio.c_cflag |= PARENB;
      tio.c_iflag |= INPCK;
    }
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, baud->speed) != 0 || cfsetospeed(&tio, baud->speed) != 0) return false;
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) {
      // A pseudo-terminal keeps no parity bit, which the C library reports as a failure; the
      // rest of the settings took.
      termios now{};
      if (errno != EINVAL || tcgetattr(fd_, &now) != 0) return false;
      if ((now.c_cflag | PARENB) != (tio.c_cflag | PARENB) || now.c_iflag != tio.c_iflag ||
          cfgetospeed(&now) != baud->speed)
        return false;
    }
    byteMicroseconds_ = 11'000'000u / settings.baudRate;
    return true;
  }

  // A pseudo-terminal has no modem lines; the loader wiring then simply is not there.
  void SetDtr(bool on) override { SetModemBit(TIOCM_DTR, on); }
  void SetRts(bool on) override { SetModemBit(TIOCM_RTS, on); }

  bool Counters(uint32_t& input, uint32_t& output) override {
    int in = 0, out = 0;
    if (ioctl(fd_, FIONREAD, &in) != 0 || ioctl(fd_, TIOCOUTQ, &out) != 0) return false;
    input = static_cast<uint32_t>(std::max(in, 0));
    output = static_cast<uint32_t>(std::max(out, 0));
    return !hungUp_ || input > 0;
  }

  uint32_t Read(uint8_t* buffer, uint32_t count) override {
    uint32_t done = 0;
    while (done < count) {
      ssize_t n = read(fd_, buffer + done, count - done);
      if (n > 0) {
        done += static_cast<uint32_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EIO) hungUp_ = true;
      break;
    }
    return done;
  }

  // The port is synchronous for its user: a full driver queue is waited out for a while (the
  // write time-out: 50 ms plus 1 ms per byte), as a blocking write with time-outs would.
  uint32_t Write(const uint8_t* buffer, uint32_t count) override {
    uint32_t done = 0;
    const uint32_t start = MonotonicTicks();
    const uint32_t limit = 50 + count;
    while (done < count) {
      ssize_t n = write(fd_, buffer + done, count - done);
      if (n > 0) {
        done += static_cast<uint32_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) {
        if (errno == EIO) hungUp_ = true;
        break;
      }
      uint32_t elapsed = MonotonicTicks() - start;
      if (elapsed >= limit) break;
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, static_cast<int>(limit - elapsed)) <= 0 || (p.revents & (POLLHUP | POLLERR))) break;
    }
    return done;
  }

  void PurgeInput() override { tcflush(fd_, TCIFLUSH); }
  void PurgeOutput() override { tcflush(fd_, TCOFLUSH); }

  bool WaitForInput(uint32_t input, uint32_t timeoutMs) override {
    if (hungUp_) return false;
    int waiting = 0;
    if (ioctl(fd_, FIONREAD, &waiting) != 0) return false;
    if (static_cast<uint32_t>(waiting) >= input || timeoutMs == 0) return true;
    if (waiting > 0) {
      // poll() cannot wait for "more"; the missing bytes need at least their time on the wire.
      uint64_t us = static_cast<uint64_t>(input - waiting) * byteMicroseconds_;
      SleepMicroseconds(std::clamp<uint64_t>(us, 100, uint64_t{timeoutMs} * 1000));
      return true;
    }
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(timeoutMs));
    if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN)) {
      hungUp_ = true;
      return false;
    }
    return true;
  }

  bool WaitForOutputDrained(uint32_t timeoutMs) override {
    int out = 0;
    if (ioctl(fd_, TIOCOUTQ, &out) != 0) return false;
    if (out <= 0 || timeoutMs == 0) return true;
    uint64_t us = static_cast<uint64_t>(out) * byteMicroseconds_;
    SleepMicroseconds(std::clamp<uint64_t>(us, 100, uint64_t{timeoutMs} * 1000));
    return !hungUp_;
  }

  uint32_t Ticks() override { return MonotonicTicks(); }
  void Sleep(uint32_t ms) override { SleepMicroseconds(uint64_t{ms} * 1000); }

  bool Close() override {
    if (fd_ < 0) return true;
    // The next user of the device (a terminal program, a getty) finds it as it was.
    tcsetattr(fd_, TCSANOW, &found_);
    ioctl(fd_, TIOCNXCL);
    int r = close(fd_);
    fd_ = -1;
    return r == 0;
  }

 private:
  void SetModemBit(int bit, bool on) {
    ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
  }

  int fd_;
  termios found_;
  bool hungUp_ = false;
  uint32_t byteMicroseconds_ = 11'000'000u / 9600;
};

std::string OwnerGroup(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::string();
  if (const group* g = getgrgid(st.st_gid)) return g->gr_name;
  return std::string();
}

}  // namespace

SerialOpenResult OpenTerminalDevice(const std::string& path, uint32_t queueSize) {
  (void)queueSize;  // the driver's queues have their own size here
  SerialOpenResult result;
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    switch (errno) {
      case ENOENT: case ENXIO: case ENODEV: case ENOTDIR:
        result.error = SerialOpenError::NotFound;
        break;
      case EACCES: case EPERM:
        result.error = SerialOpenError::PermissionDenied;
        result.group = OwnerGroup(path);
        break;
      case EBUSY:
        result.error = SerialOpenError::Busy;
        break;
      default:
        result.error = SerialOpenError::Other;
    }
    return result;
  }
  termios found{};
  if (!isatty(fd) || tcgetattr(fd, &found) != 0) {
    close(fd);
    result.error = SerialOpenError::NotATerminal;
    return result;
  }
  // The user's own terminal (/dev/tty, or its device by name): bytes for a target would land on
  // the screen and its settings would be changed under the shell.
  pid_t session = 0;
  if (ioctl(fd, TIOCGSID, &session) == 0 && session == getsid(0)) {
    close(fd);
    result.error = SerialOpenError::ControllingTerminal;
    return result;
  }
  // TIOCEXCL keeps other users out; the lock also keeps out a second open by a privileged user
  // or by this program, which TIOCEXCL lets through.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
    close(fd);
    result.error = SerialOpenError::Busy;
    return result;
  }
  result.device = std::make_unique<TerminalDevice>(fd, found);
  return result;
}

uint32_t MonotonicTicks() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}
