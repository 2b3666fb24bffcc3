// msp430-sim: a simulated MSP430 whose ROM bootstrap loader answers on a pseudo-terminal.
// Prints the terminal's path on the first line, serves until SIGTERM or SIGINT, then writes the
// flash to --dump FILE as TI-TXT. The modem lines do not cross a pseudo-terminal; each opening of
// the terminal stands for the entry sequence.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "simulators/bsl_sim_target.h"

namespace {

volatile sig_atomic_t stopRequested = 0;

void OnStopSignal(int) { stopRequested = 1; }

const char kUsage[] =
    "usage: msp430-sim [--device ROWNAME] [--bsl-version X.YY] [--image FILE] [--wire-time]\n"
    "                  [--fault SPEC]... [--dump FILE] [--wrong-password nak|ack] [--no-quirks]\n"
    "  SPEC: KIND@N (the answer to command N) or KIND%PERCENT[:SEED] (at random);\n"
    "        KIND: drop, flip, nak, fail, silent, hangup\n";

// What the manual page needs beyond the options.
const char kHelpMore[] =
    "\n"
    "Serves a simulated MSP430 and its bootstrap loader on a new pseudo-terminal, whose path is\n"
    "the first line printed; a programmer opens that path as its serial port. Runs until killed.\n"
    "\n"
    "Environment:\n"
    "  MSP430_SIM_STATE  file in which the simulated device keeps its flash between runs\n"
    "\n"
    "Examples:\n"
    "  msp430-sim --device MSP430F149 &          prints e.g. /dev/pts/5\n"
    "  burnixc -bsl --port /dev/pts/5 +ebpv fw.txt\n";

struct BaudEntry {
  speed_t speed;
  uint32_t rate;
};
constexpr BaudEntry kBaudRates[] = {{B1200, 1200},   {B2400, 2400},   {B4800, 4800},
                                    {B9600, 9600},   {B19200, 19200}, {B38400, 38400},
                                    {B57600, 57600}, {B115200, 115200}};

// The rate the program on the other end has set; a pseudo-terminal shares it. Parity does not
// cross a pseudo-terminal (it keeps no parity bit in its settings), so the host is taken to frame
// as the loader does.
uint32_t HostRate(int master, uint32_t rate) {
  termios tio{};
  if (tcgetattr(master, &tio) != 0) return rate;
  speed_t speed = cfgetospeed(&tio);
  for (const BaudEntry& e : kBaudRates) {
    if (e.speed == speed) return e.rate;
  }
  return 0;
}

bool WriteAll(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  BslSimOptions options;
  std::string dumpPath;
  std::string error;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "msp430-sim: %s needs a value\n%s", arg.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    bool ok = true;
    if (arg == "--device") {
      ok = ParseBslSimOption("device", value(), options, &error);
    } else if (arg == "--bsl-version") {
      ok = ParseBslSimOption("bsl", value(), options, &error);
    } else if (arg == "--image") {
      ok = ParseBslSimOption("image", value(), options, &error);
    } else if (arg == "--wire-time") {
      options.wireTime = true;
    } else if (arg == "--fault") {
      ok = ParseBslSimOption("fault", value(), options, &error);
    } else if (arg == "--wrong-password") {
      ok = ParseBslSimOption("wrong-password", value(), options, &error);
    } else if (arg == "--no-quirks") {
      options.loader.quirks = false;
    } else if (arg == "--dump") {
      dumpPath = value();
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelpMore, stdout);
      return 0;
    } else {
      ok = false;
      error = "unknown option " + arg;
    }
    if (!ok) {
      std::fprintf(stderr, "msp430-sim: %s\n%s", error.c_str(), kUsage);
      return 2;
    }
  }

  BslSimTarget target(options, /*realTime=*/true);
  if (!target.Ready(&error)) {
    std::fprintf(stderr, "msp430-sim: %s\n", error.c_str());
    return 1;
  }

  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || !ptsname(master)) {
    std::fprintf(stderr, "msp430-sim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  std::string slavePath = ptsname(master);
  // Holding the terminal open keeps the line up between the programmer's connections.
  int keeper = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (keeper >= 0) {
    termios tio{};
    tcgetattr(keeper, &tio);
    cfmakeraw(&tio);
    tio.c_cflag |= PARENB;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tcsetattr(keeper, TCSANOW, &tio);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigset_t stopSignals, waitMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGINT);

  // The modem lines do not cross a pseudo-terminal. Opening the port is where a programmer gives the
  // entry sequence, so each new connection finds the loader freshly entered (9600 baud, locked), and
  // each closed connection writes the persistent state.
  BslLine& line = target.Line();
  SimClock& clock = target.Clock();
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch >= 0 && inotify_add_watch(watch, slavePath.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    close(watch);
    watch = -1;
  }
  // Named only once the openings are watched: the first one must not go unseen.
  std::printf("%s\n", slavePath.c_str());
  std::fflush(stdout);

  target.Connect();
  bool lineUp = true;
  int openings = 0;  // openings of the terminal by others that are not closed yet
  uint32_t rate = 9600;
  uint8_t buffer[512];
  while (!stopRequested) {
    if (lineUp) {
      line.Advance();
      uint32_t ready = line.HostAvailable();
      while (ready > 0) {
        uint32_t n = line.HostRead(buffer, std::min<uint32_t>(ready, sizeof(buffer)));
        WriteAll(master, buffer, n);
        ready -= n;
      }
      if (line.HungUp()) {
        // The far end sees its line drop.
        close(master);
        if (keeper >= 0) close(keeper);
        master = keeper = -1;
        lineUp = false;
      }
    }
    timespec wait{};
    timespec* timeout = nullptr;
    uint64_t next = lineUp ? line.NextEventUs() : UINT64_MAX;
    if (next != UINT64_MAX) {
      uint64_t now = clock.NowUs();
      uint64_t us = next > now ? next - now : 0;
      wait.tv_sec = static_cast<time_t>(us / 1000000);
      wait.tv_nsec = static_cast<long>((us % 1000000) * 1000);
      timeout = &wait;
    }
    pollfd p[2] = {{watch, POLLIN, 0}, {master, POLLIN, 0}};
    int r = ppoll(p, lineUp ? 2 : 1, timeout, &waitMask);
    if (r <= 0) continue;
    // Connections first: the bytes of a new one must find the loader entered.
    if (p[0].revents & POLLIN) {
      alignas(inotify_event) char events[4096];
      ssize_t n = read(watch, events, sizeof(events));
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        // Only the opening that begins a session is the entry sequence; another program that
        // opens the terminal meanwhile (a second programmer that is refused, a look at the
        // port) must not reset the loader under the running job.
        if (e->mask & IN_OPEN) {
          if (openings++ == 0 && lineUp) {
            line.HostPurgeOutput();
            line.HostPurgeInput();
            target.Loader().Enter(clock.NowUs(), line);
          }
        }
        if ((e->mask & IN_CLOSE) && openings > 0 && --openings == 0) target.Persistent().Save();
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    if (lineUp && (p[1].revents & POLLIN)) {
      ssize_t n = read(master, buffer, sizeof(buffer));
      if (n > 0) {
        rate = HostRate(master, rate);
        line.HostConfigure(rate, true);
        line.HostSend(buffer, static_cast<uint32_t>(n));
        line.RunLoaderAhead();
      }
    }
  }

  target.Disconnect();
  if (master >= 0) close(master);
  if (keeper >= 0) close(keeper);
  if (watch >= 0) close(watch);
  int status = 0;
  if (!dumpPath.empty() && !target.Device().DumpFlash(dumpPath)) {
    std::fprintf(stderr, "msp430-sim: cannot write %s\n", dumpPath.c_str());
    status = 1;
  }
  return status;
}
