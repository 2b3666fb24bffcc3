#pragma once
// Scheduling priority of the process and of the calling thread, in the terms the programmer uses:
// a priority class for the process and a relative priority for a thread. Raised only where the
// system permits; a refused change leaves everything as it was and answers false.
#include <cstdint>

enum PriorityClass : uint32_t {
  PriorityNormal = 0x20,
  PriorityIdle = 0x40,
  PriorityHigh = 0x80,
  PriorityRealtime = 0x100,
};

// Thread priorities relative to the class.
constexpr int kThreadPriorityNormal = 0;
constexpr int kThreadPriorityTimeCritical = 15;

// The class the process runs in now.
uint32_t GetProcessPriorityClass();
// Moves every thread of the process to the class.
bool SetProcessPriorityClass(uint32_t priorityClass);
// Sets the calling thread's priority within the process class.
bool SetCurrentThreadPriority(int priority);
