#pragma once
// For tests: a job runner wired to a recording front end, an image and a real adapter behind a
// probe, with the worker waited for after every job.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

#include "programmer/adapters/bsl_adapter.h"
#include "programmer/adapters/fet_adapter.h"
#include "programmer/image/memory_image.h"
#include "programmer/jobs/job_runner.h"
#include "programmer/jobs/probe_adapter.h"
#include "programmer/jobs/recording_exchange.h"
#include "simulators/bsl_sim_target.h"

// A gate a worker waits at; the bound keeps a broken test from hanging.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool Wait(std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Opens a gate a little later from another thread.
class DelayedOpen {
 public:
  DelayedOpen(Gate& gate, std::chrono::milliseconds delay)
      : thread_([&gate, delay] {
          std::this_thread::sleep_for(delay);
          gate.Open();
        }) {}
  ~DelayedOpen() { thread_.join(); }

 private:
  std::thread thread_;
};

// A runner on a real adapter behind a probe; the derived fixture makes the adapter.
class JobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("jobs_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    image_.Clear();
  }
  void TearDown() override {
    runner_.reset();
    if (probe_) probe_->Close();
    probe_.reset();
    std::filesystem::remove_all(dir_);
  }

  void Attach(TargetAdapter& inner, const char* port) {
    inner.SetPort(port);
    probe_ = std::make_unique<ProbeAdapter>(inner);
    probe_->capabilities = adapterCapabilities_;
    probe_->SetPort(port);
    runner_ = std::make_unique<JobRunner>(&exchange_);
    runner_->adapter = probe_.get();
    runner_->image = &image_;
  }

  // Starts a job and waits for it to end, worker included.
  void RunJob(uint32_t flags) {
    exchange_.Clear();
    runner_->StartJob(flags);
    ASSERT_TRUE(exchange_.WaitForJobEnd(std::chrono::seconds(20))) << "job did not end";
    ASSERT_TRUE(runner_->WaitForWorkers(5000));
  }

  std::filesystem::path dir_;
  // Capabilities the probe claims instead of the real adapter's.
  std::optional<uint32_t> adapterCapabilities_;
  RecordingExchange exchange_;
  MemoryImage image_;
  std::unique_ptr<ProbeAdapter> probe_;
  std::unique_ptr<JobRunner> runner_;
};

// The FET stand-in library on a simulated MSP430F149 whose flash lives in a scratch file, so it
// survives from one job to the next.
class FetJobTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    setenv("BURNIX_MSP430_LIBRARY", BURNIX_BIN_DIR "/libmsp430-sim.so", 1);
    setenv("MSP430_SIM_STATE", (dir_ / "state.txt").c_str(), 1);
    fet_ = std::make_unique<FetAdapter>();
    ASSERT_TRUE(fet_->BindLibrary());
    Attach(*fet_, "sim:MSP430F149");
  }
  void TearDown() override {
    JobTest::TearDown();
    fet_.reset();
    unsetenv("BURNIX_MSP430_LIBRARY");
    unsetenv("MSP430_SIM_STATE");
  }

  std::unique_ptr<FetAdapter> fet_;
};

// A job runner on the loader adapter and the simulated target a port name stands for; the target
// lives as long as the test, so its flash survives from job to job.
class LoaderJobTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    unsetenv("MSP430_SIM_STATE");
    unsetenv("MSP430_SIM_DEVICE");
  }
  void TearDown() override {
    JobTest::TearDown();
    bsl_.reset();
    target_.reset();
  }

  // A new loader adapter on the target the name stands for.
  void UseLoader(const std::string& spec) {
    if (runner_) runner_->StopJobAndWait();
    runner_.reset();
    probe_.reset();
    std::string error;
    target_ = AcquireSimulatedTarget(spec, &error);
    ASSERT_TRUE(target_) << error;
    bsl_ = std::make_unique<BslAdapter>();
    spec_ = spec;
    Attach(*bsl_, spec_.c_str());
  }

  std::string spec_;
  std::shared_ptr<BslSimTarget> target_;
  std::unique_ptr<BslAdapter> bsl_;
};
