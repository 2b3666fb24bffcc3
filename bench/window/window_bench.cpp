// What the programmer window costs while a job runs, on the offscreen platform:
//   1. the memory view with a full 128000-cell image: memory the view takes, one repaint of the
//      visible page, and paging from the first row to the last;
//   2. 100 000 log lines: time, and how much the process grows against the text itself;
//   3. the progress reports of a 60 KB program job sent by a worker thread through the window's
//      own exchange, against the time the same bytes take on the wire at 38400 baud.
//
//   window_bench [--repeat N]
#include <QApplication>
#include <QEventLoop>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "programmer/image/memory_image.h"
#include "programmer/jobs/exchange_message.h"
#include "programmer/jobs/job_runner.h"
#include "programmer/window/dialog_units.h"
#include "programmer/window/log_list.h"
#include "programmer/window/main_window.h"
#include "programmer/window/memory_view.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Resident memory of the process in KiB.
long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void MemoryViewFigures(int repeat) {
  MemoryImage image;
  image.Clear();
  for (uint32_t a = 0; a < ImageCellCount; ++a) image.SetByte(a, static_cast<uint8_t>(a * 7));
  image.SetFlags(0x2000, 0x800, CellVerified);
  image.SetFlags(0x2400, 3, CellError);

  const DialogUnits units;
  const long before = ResidentKiB();
  MemoryView view(image);
  view.resize(units.ToPixels(4, 4, 268, 185).size());
  view.show();
  view.Refresh();
  QCoreApplication::processEvents();
  const long after = ResidentKiB();
  const int pageRows = view.verticalScrollBar()->pageStep();
  std::printf("memory view: %d rows for %u cells, %d rows a page, process grew %ld KiB with the view\n",
              view.RowCount(), ImageCellCount, pageRows, after - before);

  std::vector<double> repaints;
  for (int i = 0; i < repeat * 50; ++i) {
    const auto start = Clock::now();
    view.viewport()->repaint();
    repaints.push_back(Ms(Clock::now() - start));
  }
  std::printf("  page repaint: median %.3f ms, worst %.3f ms (goal under 5 ms: %.0fx inside it)\n", Median(repaints),
              *std::max_element(repaints.begin(), repaints.end()), 5.0 / Median(repaints));

  QScrollBar* bar = view.verticalScrollBar();
  const auto start = Clock::now();
  int pages = 0;
  for (int value = 0; value <= bar->maximum(); value += std::max(1, bar->pageStep())) {
    bar->setValue(value);
    view.viewport()->repaint();
    ++pages;
  }
  bar->setValue(bar->maximum());
  view.viewport()->repaint();
  const double total = Ms(Clock::now() - start);
  std::printf("  first row to last, page by page: %d pages in %.1f ms, %.3f ms a page\n", pages + 1, total,
              total / (pages + 1));
}

// Lines as a job writes them: a step's line, and "OK" appended to every third.
double AppendLines(LogList& log, int lines, bool turnLoop, size_t* textBytes) {
  const auto start = Clock::now();
  for (int i = 0; i < lines; ++i) {
    log.AddLine(i % 2 ? QString("Programming the device memory..") : QString("Verify failed. Found %1 errors").arg(i));
    if (i % 3 == 0) log.AppendToLastLine("OK");
    if (textBytes) *textBytes += static_cast<size_t>(log.Line(log.LineCount() - 1).size()) * sizeof(QChar);
    // As the window gets them: each report is handled by a turn of the loop.
    if (turnLoop) QCoreApplication::processEvents();
  }
  QCoreApplication::processEvents();
  log.viewport()->repaint();
  return Ms(Clock::now() - start);
}

void LogFigures() {
  const DialogUnits units;
  // Back to back, as a burst of reports arrives; then with the loop turning (and painting) after
  // every line, fewer lines since each turn repaints the log.
  for (bool turnLoop : {false, true}) {
    const int lines = turnLoop ? 10000 : 100000;
    LogList log;
    log.resize(units.ToPixels(4, 207, 332, 35).size());
    log.show();
    QCoreApplication::processEvents();
    const long before = ResidentKiB();
    size_t textBytes = 0;
    const double ms = AppendLines(log, lines, turnLoop, &textBytes);
    const long grown = ResidentKiB() - before;
    std::printf("log, %s: %d lines in %.1f ms, %.2f us a line", turnLoop ? "a turn of the loop after every line" : "one line after another",
                lines, ms, ms * 1000.0 / lines);
    if (turnLoop) {
      std::printf("\n");
      continue;
    }
    std::printf(" (goal 100000 under 1000 ms: %.1fx inside it)\n", 1000.0 / ms);
    std::printf("  process grew %ld KiB for %zu KiB of text (UTF-16): %.0f bytes a line beside its text\n", grown,
                textBytes / 1024, (grown * 1024.0 - static_cast<double>(textBytes)) / lines);
  }
}

// A worker thread sends what a program step sends, through the window's own exchange, while the
// window thread runs its loop.
double ProgressRun(MainWindow& window, uint32_t bytes, uint32_t run) {
  ExchangeMessage* exchange = window.Core().Runner().window;
  QEventLoop loop;
  double ms = 0;
  std::thread worker([&] {
    const auto start = Clock::now();
    exchange->Send(NotifyErrorMark, 0);
    exchange->Send(NotifyLog, TextArgument("Programming the device memory.."));
    exchange->Send(NotifyStatus, TextArgument("Programming the device memory.."));
    exchange->Send(NotifyProgressBegin, 0x1100 + bytes);
    for (uint32_t address = 0x1100; address < 0x1100 + bytes; address += run) exchange->Send(NotifyProgressPos, address);
    exchange->Send(NotifyProgressEnd, 0);
    exchange->Send(NotifyLogAppend, TextArgument("OK"));
    ms = Ms(Clock::now() - start);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  return ms;
}

void ProgressFigures(int repeat) {
  MainWindow window;
  window.show();
  QCoreApplication::processEvents();
  constexpr uint32_t kBytes = 60 * 1024;
  // 8 data bits, parity and a stop bit after the start bit: 11 bits a byte on the wire.
  const double wireMs = kBytes * 11.0 / 38400.0 * 1000.0;
  for (uint32_t run : {1000u, 16u}) {
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) times.push_back(ProgressRun(window, kBytes, run));
    const uint32_t messages = (kBytes + run - 1) / run + 6;
    const double ms = Median(times);
    std::printf("progress of a 60 KB program job, a report every %u bytes: %u messages in %.2f ms (%.1f us each); "
                "the bytes take %.0f ms on the wire at 38400 baud, %.0fx the window's time\n",
                run, messages, ms, ms * 1000.0 / messages, wireMs, wireMs / ms);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int repeat = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  // Settings of the bench's own, away from the user's.
  char home[] = "/tmp/window-bench-XXXXXX";
  if (mkdtemp(home)) setenv("XDG_CONFIG_HOME", home, 1);
  QApplication application(argc, argv);
  MemoryViewFigures(repeat);
  LogFigures();
  ProgressFigures(repeat);
  std::filesystem::remove_all(home);
  return 0;
}
