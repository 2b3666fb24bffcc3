#include "programmer/shell/programmer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/registry_ports.h"
#include "programmer/jobs/job_runner.h"
#include "programmer/jobs/job_test_support.h"
#include "programmer/jobs/recording_exchange.h"
#include "programmer/shell/adapter_kinds.h"
#include "programmer/shell/scoped_config_home.h"

namespace {

namespace fs = std::filesystem;

class RecordingFront : public ProgrammerFront {
 public:
  void AddLogLine(const std::string& text) override {
    std::lock_guard lock(mutex);
    log.push_back(text);
  }
  void SetStatusText(const std::string& text) override { status = text; }
  void SetErrorMark(bool on) override { errorMark = on; }
  void SetAdapterText(const std::string& text) override { adapterText = text; }
  ImageFormat AskFileFormat(ImageFormat preselected) override {
    asked.push_back(preselected);
    return answer;
  }
  bool ConfirmFuse(const std::string& warning) override {
    fuseWarning = warning;
    return fuseAnswer;
  }
  void Refresh() override { ++refreshes; }
  void ImageReplaced() override { ++imagesReplaced; }

  std::mutex mutex;
  std::vector<std::string> log;
  std::string status;
  bool errorMark = false;
  std::string adapterText;
  std::vector<ImageFormat> asked;
  ImageFormat answer = ImageFormat::TiTxt;
  std::string fuseWarning;
  bool fuseAnswer = false;
  int refreshes = 0;
  int imagesReplaced = 0;
};

class ProgrammerTest : public ::testing::Test {
 protected:
  ProgrammerTest() : programmer_(front_, exchange_) {
    char pattern[] = "/tmp/programmer-test-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    programmer_.Initialise();
    programmer_.SetPortOverride("sim");
  }
  ~ProgrammerTest() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The program's and the worker's log lines together, in order, without time stamps.
  std::vector<std::string> Log() {
    std::vector<std::string> all = front_.log;
    for (const auto& line : exchange_.LogTexts()) all.push_back(line);
    return all;
  }
  bool Logged(const std::string& text) {
    auto log = Log();
    return std::find(log.begin(), log.end(), text) != log.end();
  }
  CommandLineOutcome Run(std::string line) {
    CommandLineOutcome outcome = programmer_.ProcessCommandLine(line.data());
    EXPECT_TRUE(programmer_.WaitForJob(10000));
    return outcome;
  }

  ScopedConfigHome home_;
  RecordingFront front_;
  RecordingExchange exchange_;
  Programmer programmer_;
  std::string dir_;
};

const char kSmallTiTxt[] = "@1000\r\n01 02 03\r\nq\r\n";

TEST_F(ProgrammerTest, StartsReadyWithTheStoredAdapter) {
  EXPECT_EQ(front_.log, std::vector<std::string>{"Ready"});
  EXPECT_EQ(front_.status, "Ready");
  EXPECT_EQ(front_.adapterText, "RAW(LPT1)");
  EXPECT_EQ(programmer_.CurrentPath(), "");
}

TEST_F(ProgrammerTest, LoadingTakesTheFormatFromTheExtension) {
  struct Case {
    const char* name;
    const char* text;
    bool autoDetect;
    std::vector<ImageFormat> asked;
    ImageFormat answer;
    const char* loading;
  } cases[] = {
      {"fw.a43", ":0300300002337A1E\r\n:00000001FF\r\n", true, {}, ImageFormat::Binary,
       "Loading Intel HEX file \"fw.a43\".."},
      // Without a format in the name the question comes with the content's format preselected.
      {"fw.xyz", kSmallTiTxt, true, {ImageFormat::TiTxt}, ImageFormat::TiTxt, "Loading TI TXT file \"fw.xyz\".."},
      {"tracker.t43", ":0300300002337A1E\r\n:00000001FF\r\n", true, {ImageFormat::IntelHex},
       ImageFormat::IntelHex, "Loading Intel HEX file \"tracker.t43\".."},
      {"fw", "\x01\x02\x03\x04", true, {ImageFormat::Binary}, ImageFormat::Binary, "Loading Binary file \"fw\".."},
      {"FW.TXT", kSmallTiTxt, false, {ImageFormat::TiTxt}, ImageFormat::TiTxt, "Loading TI TXT file \"FW.TXT\".."},
  };
  for (const Case& c : cases) {
    front_.log.clear();
    front_.asked.clear();
    front_.answer = c.answer;
    programmer_.Settings().autoDetect = c.autoDetect;
    std::string path = Write(c.name, c.text);
    EXPECT_TRUE(programmer_.LoadImageFile(path)) << c.name;
    EXPECT_EQ(front_.asked, c.asked) << c.name;
    EXPECT_EQ(front_.log[0], c.loading);
    EXPECT_EQ(front_.log[1], std::string(c.name) == "fw" ? "Load 4 bytes" : "Load 3 bytes");
    EXPECT_FALSE(front_.errorMark);
    EXPECT_EQ(programmer_.CurrentPath(), path);
    EXPECT_EQ(programmer_.RecentFiles().Entry(0), path);
  }
  // The recent files went to the settings file.
  RecentFileList stored;
  ASSERT_TRUE(stored.Read());
  EXPECT_EQ(stored.Count(), 4);
}

TEST_F(ProgrammerTest, AGivenFormatWinsOverNameAndContent) {
  programmer_.SetFormatOverride(ImageFormat::TiTxt);
  EXPECT_TRUE(programmer_.LoadImageFile(Write("r.hex", kSmallTiTxt)));
  EXPECT_TRUE(front_.asked.empty());
  EXPECT_TRUE(Logged("Loading TI TXT file \"r.hex\".."));
  EXPECT_EQ(programmer_.Image().GetCell(0x1002), 3);
}

TEST_F(ProgrammerTest, ALoadSaysWhatItLeftOutOrWhyTheFileIsRefused) {
  front_.log.clear();
  ASSERT_TRUE(programmer_.LoadImageFile(Write("high.txt", "@1F3FC\r\n01 02 03 04 05 06\r\nq\r\n")));
  EXPECT_EQ(front_.log.back(), "Warning. 2 bytes above address 0x1F3FF ignored");
  EXPECT_FALSE(programmer_.LoadImageFile(Write("cut.txt", "@1000\r\n01 02 03\r\n04 0")));
  EXPECT_EQ(front_.log.back(), "Load failed. File is incomplete in line 3");
  EXPECT_TRUE(front_.errorMark);
}

TEST_F(ProgrammerTest, AFailedLoadClearsThePathAndMarksTheError) {
  ASSERT_TRUE(programmer_.LoadImageFile(Write("good.txt", kSmallTiTxt)));
  front_.log.clear();
  EXPECT_FALSE(programmer_.LoadImageFile(dir_ + "/missing.txt"));
  EXPECT_EQ(front_.imagesReplaced, 2);  // a view shows the image's start after either
  EXPECT_EQ(front_.log.back(), "Load failed. Can't open");
  EXPECT_TRUE(front_.errorMark);
  EXPECT_EQ(programmer_.CurrentPath(), "");
  EXPECT_EQ(programmer_.CurrentName(), "");

  EXPECT_FALSE(programmer_.LoadImageFile(Write("bad.txt", "01 02\r\nq\r\n")));
  EXPECT_EQ(front_.log.back(), "Load failed. Invalid format in line 1");
  EXPECT_EQ(programmer_.RecentFiles().Count(), 1);
}

TEST_F(ProgrammerTest, SavingAsksWhereTheNameDoesNotTell) {
  ASSERT_TRUE(programmer_.LoadImageFile(Write("in.txt", kSmallTiTxt)));
  fs::create_directories(dir_ + "/old.d");
  struct Case {
    std::string path;
    ImageFormat answer;
    std::string written;
    bool asked;
  } cases[] = {
      {dir_ + "/noext", ImageFormat::TiTxt, dir_ + "/noext.txt", true},
      {dir_ + "/old.d/prog", ImageFormat::IntelHex, dir_ + "/old.d/prog.hex", true},
      {dir_ + "/out.bin", ImageFormat::TiTxt, dir_ + "/out.bin", false},
  };
  for (const Case& c : cases) {
    front_.asked.clear();
    front_.answer = c.answer;
    EXPECT_TRUE(programmer_.SaveImageFile(c.path)) << c.path;
    EXPECT_EQ(!front_.asked.empty(), c.asked) << c.path;
    EXPECT_TRUE(fs::exists(c.written)) << c.written;
    EXPECT_EQ(programmer_.CurrentPath(), c.written);
    EXPECT_EQ(front_.log.back(), "Save complete");
  }
  EXPECT_EQ(fs::file_size(dir_ + "/out.bin"), 0x1003u);  // binary starts at address 0

  EXPECT_FALSE(programmer_.SaveImageFile(dir_ + "/no/such/dir/x.txt"));
  EXPECT_EQ(front_.log.back(), "Save failed. Can't open (No such file or directory)") << "the system's reason follows";
  EXPECT_TRUE(front_.errorMark);
  EXPECT_EQ(programmer_.CurrentPath(), "");
}

TEST_F(ProgrammerTest, SavingRemovesGapBytesWhenAsked) {
  std::string text = "@1000\r\n";
  for (int i = 0; i < 16; ++i) text += "FF ";
  text += "01\r\nq\r\n";
  ASSERT_TRUE(programmer_.LoadImageFile(Write("gaps.txt", text)));
  ASSERT_TRUE(programmer_.SaveImageFile(dir_ + "/gaps-out.txt"));
  EXPECT_TRUE(Logged("Remove 16 gap bytes"));
  front_.log.clear();
  programmer_.Settings().gapRemove = false;
  ASSERT_TRUE(programmer_.LoadImageFile(dir_ + "/gaps.txt"));
  ASSERT_TRUE(programmer_.SaveImageFile(dir_ + "/gaps-out.txt"));
  EXPECT_FALSE(Logged("Remove 16 gap bytes"));
}

TEST_F(ProgrammerTest, CommandLineFaultsAreReportedAndStopTheJob) {
  struct Case {
    const char* line;
    std::vector<std::string> log;
    int firstError;
  } cases[] = {
      {"", {}, 0},
      {"   ", {}, 0},
      {"+ebpv", {"Process command line..", "Error. Specify filename"}, 303},
      {"-bsl -c3 +ex", {"Process command line..", "Illegal flow specifier - 'x'"}, 301},
      {"+E", {"Process command line..", "Illegal flow specifier - 'E'"}, 301},
      {"-c +p", {"Process command line..", "Illegal options argument - 'c'", "Error. Specify filename"}, 302},
      {"nofile.txt", {"Process command line..", "Invalid file specifier - 'nofile.txt'"}, 300},
  };
  for (const Case& c : cases) {
    front_.log.clear();
    front_.errorMark = false;
    CommandLineOutcome outcome = Run(c.line);
    EXPECT_EQ(front_.log, c.log) << c.line;
    EXPECT_EQ(outcome.firstError, c.firstError) << c.line;
    EXPECT_EQ(front_.errorMark, c.firstError != 0) << c.line;
    EXPECT_FALSE(outcome.jobStarted) << c.line;
  }
  // The abandoned line changed neither the adapter nor the port.
  EXPECT_EQ(programmer_.Settings().adapterType, 1u);
  EXPECT_STREQ(programmer_.Settings().bslPort, "COM1");
}

TEST_F(ProgrammerTest, CommandLineSetsAdapterAndPortByTheNMinusOneRule) {
  Run("-RAW -C2");
  EXPECT_EQ(programmer_.Settings().adapterType, 1u);
  EXPECT_STREQ(programmer_.Settings().rawPort, "LPT1");
  Run("-fet -c1");
  EXPECT_STREQ(programmer_.Settings().fetPort, "LPT0");
  // The number wraps at 32 bits as it is read; one less than the lowest int wraps too.
  Run("-c0x80000000");
  EXPECT_STREQ(programmer_.Settings().fetPort, "LPT2147483647");
  Run("-c0x10 -bsl");
  EXPECT_EQ(programmer_.Settings().adapterType, 2u);
  EXPECT_STREQ(programmer_.Settings().bslPort, "COM15");
  EXPECT_EQ(front_.adapterText, "BSL(sim)");  // the override stands in for the stored port
  programmer_.SetPortOverride(std::nullopt);
  Run("-c8");
  EXPECT_STREQ(programmer_.Settings().bslPort, "COM7");
  EXPECT_EQ(front_.adapterText, "BSL(COM7)");
  EXPECT_STREQ(programmer_.CurrentAdapter()->port, "COM7");
}

TEST_F(ProgrammerTest, EveryKindIsChosenByItsNameAndTakesItsPortNumber) {
  for (const AdapterKindInfo& kind : AdapterKinds()) {
    SCOPED_TRACE(kind.name);
    Run(std::string("-") + kind.name + " -c3");
    EXPECT_EQ(programmer_.Settings().adapterType, static_cast<uint32_t>(kind.kind));
    EXPECT_EQ(std::string(programmer_.Settings().*kind.port), std::string(kind.portPrefix) + "2");
    ASSERT_NE(programmer_.CurrentAdapter(), nullptr);
    EXPECT_EQ(programmer_.CurrentAdapter(), programmer_.Adapter(kind.kind));
    EXPECT_STREQ(programmer_.CurrentAdapter()->Name(), kind.name);
    EXPECT_STREQ(programmer_.CurrentAdapter()->port, "sim");
    EXPECT_EQ(front_.adapterText, std::string(kind.name) + "(sim)");
  }
}

TEST_F(ProgrammerTest, OnlyALoneProtectOptionKeepsTheInformationMemory) {
  struct Case {
    const char* line;
    bool eraseInfo;
  } cases[] = {{"-pi", false}, {"-bsl -pi", true}, {"-pi -c2", true}, {"-pi -zz", true}, {"-PI +", false}};
  for (const Case& c : cases) {
    programmer_.Runner().eraseInfoMemory = true;
    Run(c.line);
    EXPECT_EQ(programmer_.Runner().eraseInfoMemory, c.eraseInfo) << c.line;
  }
}

TEST_F(ProgrammerTest, CommandLineRunsTheFlaggedStepsOnTheTarget) {
  std::string fw = Write("fw.txt", "@C000\r\n31 40 00 0A\r\nq\r\n");
  CommandLineOutcome outcome = Run("-bsl +ebpv " + fw);
  EXPECT_TRUE(outcome.loaded);
  EXPECT_TRUE(outcome.jobStarted);
  EXPECT_EQ(outcome.flags, 0x1Bu);
  EXPECT_TRUE(Logged("Erasing flash memory..OK")) << ::testing::PrintToString(Log());
  EXPECT_TRUE(Logged("Programming the device memory..OK"));
  EXPECT_TRUE(Logged("Verifying device memory programming..OK"));
  EXPECT_EQ(programmer_.Runner().jobFlags, 0u);

  // A read job after loading a file: the image then holds what the device holds.
  exchange_.Clear();
  outcome = Run("+r " + fw);
  EXPECT_TRUE(outcome.loaded && outcome.jobStarted);
  EXPECT_TRUE(Logged("Reading device memory..OK"));
}

// The window's Ports dialog stores a mapping while the adapter is already chosen; the next job uses it.
TEST_F(ProgrammerTest, APortMappingStoredAfterTheAdapterWasChosenCountsForTheNextJob) {
  programmer_.SetPortOverride(std::nullopt);
  programmer_.Settings().adapterType = AdapterBsl;
  std::strcpy(programmer_.Settings().bslPort, "COM7");
  programmer_.SelectAdapter();
  ASSERT_TRUE(StorePortMapping("COM7", "sim"));
  ASSERT_TRUE(programmer_.PrepareJob(JobErase));
  EXPECT_TRUE(programmer_.WaitForJob(10000));
  EXPECT_TRUE(Logged("Erasing flash memory..OK")) << ::testing::PrintToString(Log());
}

TEST_F(ProgrammerTest, AFailedLoadEndsAStrictLineBeforeItsJob) {
  std::string bad = Write("bad.txt", "01 02\r\nq\r\n");
  CommandLineOptions strict;
  strict.stopAtFirstError = true;
  std::string line = "-bsl +e " + bad;
  CommandLineOutcome outcome = programmer_.ProcessCommandLine(line.data(), strict);
  EXPECT_TRUE(programmer_.WaitForJob(10000));
  EXPECT_EQ(outcome.firstError, 304);
  EXPECT_FALSE(outcome.jobStarted);
  EXPECT_TRUE(exchange_.LogTexts().empty()) << ::testing::PrintToString(Log());

  // The window's line runs its job whatever the load did.
  outcome = Run("+e " + bad);
  EXPECT_TRUE(outcome.jobStarted);
  EXPECT_TRUE(Logged("Erasing flash memory..OK")) << ::testing::PrintToString(Log());
}

TEST_F(ProgrammerTest, PrepareJobHandlesReloadAndFuseBeforeTheRunner) {
  EXPECT_FALSE(programmer_.PrepareJob(JobReloadFile));
  EXPECT_EQ(front_.log.back(), "Reload file failed");
  EXPECT_TRUE(front_.errorMark);

  programmer_.Settings().adapterType = 2;
  programmer_.SelectAdapter();
  front_.fuseAnswer = false;
  EXPECT_FALSE(programmer_.PrepareJob(JobSecure));
  EXPECT_NE(front_.fuseWarning.find("Warning, blow fuse operation is irreversible!"), std::string::npos);
  EXPECT_TRUE(programmer_.WaitForJob(1000));
  EXPECT_TRUE(exchange_.LogTexts().empty());
}

TEST_F(ProgrammerTest, ARecentEntryThatFailsToLoadIsRemoved) {
  std::string a = Write("a.txt", kSmallTiTxt);
  std::string b = Write("b.txt", kSmallTiTxt);
  ASSERT_TRUE(programmer_.LoadImageFile(a));
  ASSERT_TRUE(programmer_.LoadImageFile(b));
  fs::remove(a);
  EXPECT_FALSE(programmer_.OpenRecentEntry(1));
  EXPECT_EQ(programmer_.RecentFiles().Count(), 1);
  EXPECT_FALSE(programmer_.OpenRecentEntry(5));
  RecentFileList stored;
  ASSERT_TRUE(stored.Read());
  EXPECT_EQ(stored.Count(), 1);
  EXPECT_EQ(stored.Entry(0), b);
}

// A line or a job request that arrives while a job runs stops it before it writes the erase-info
// flag, the password or the device the worker reads; "Break operation.." is logged once.
TEST_F(ProgrammerTest, RequestsDuringAJobStopItBeforeChangingWhatTheWorkerReads) {
  std::string text = "@4000\r\n";
  for (int i = 0; i < 4096; ++i) text += i % 16 == 15 ? "5A\r\n" : "5A ";
  std::string fw = Write("big.txt", text + "q\r\n");
  programmer_.Settings().adapterType = 2;
  programmer_.SelectAdapter();
  ASSERT_TRUE(programmer_.LoadImageFile(fw));

  struct Case {
    const char* what;
    std::function<void()> request;
    bool jobAfter;
  } cases[] = {
      {"line", [&] { std::string line = "-pi"; programmer_.ProcessCommandLine(line.data()); }, false},
      {"dump", [&] { programmer_.PrepareJob(JobDumpRam); }, true},
  };
  for (const Case& c : cases) {
    Gate programming, resume;
    exchange_.onSend = [&](uint32_t code, intptr_t) {
      if (code == NotifyProgressPos && !programming.Wait(std::chrono::milliseconds(0))) {
        programming.Open();
        resume.Wait();
      }
    };
    exchange_.Clear();
    front_.log.clear();
    ASSERT_TRUE(programmer_.PrepareJob(JobProgram)) << c.what;
    ASSERT_TRUE(programming.Wait()) << c.what;
    {
      DelayedOpen release(resume, std::chrono::milliseconds(10));
      c.request();
    }
    EXPECT_TRUE(programmer_.WaitForJob(10000));
    exchange_.onSend = nullptr;
    auto log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Break operation.."), 1) << c.what << ::testing::PrintToString(log);
    if (c.jobAfter) {
      EXPECT_TRUE(Logged("Dump device memory..OK")) << ::testing::PrintToString(log);
    } else {
      EXPECT_FALSE(programmer_.Runner().eraseInfoMemory);
    }
  }
}

// A cancel gives up on a worker that does not stop within its short wait; a load that follows still
// waits for that worker before it rewrites the image.
TEST_F(ProgrammerTest, ALoadWaitsForAWorkerThatACancelGaveUpOn) {
  std::string fw = Write("fw.txt", "@C000\r\n31 40 00 0A 31 40 00 0A\r\nq\r\n");
  programmer_.Settings().adapterType = 2;
  programmer_.SelectAdapter();
  ASSERT_TRUE(programmer_.LoadImageFile(fw));
  Gate programming, resume;
  exchange_.onSend = [&](uint32_t code, intptr_t) {
    if (code == NotifyProgressPos && !programming.Wait(std::chrono::milliseconds(0))) {
      programming.Open();
      resume.Wait();
    }
  };
  ASSERT_TRUE(programmer_.PrepareJob(JobProgram));
  ASSERT_TRUE(programming.Wait());
  programmer_.PrepareJob(JobCancel);
  EXPECT_FALSE(programmer_.IsJobRunning());
  ASSERT_TRUE(programmer_.Runner().HasWorker());  // still held in its report
  {
    DelayedOpen release(resume, std::chrono::milliseconds(150));
    ASSERT_TRUE(programmer_.LoadImageFile(fw));
    EXPECT_FALSE(programmer_.Runner().HasWorker());
  }
  exchange_.onSend = nullptr;
}

}  // namespace
