#include "platform/priority.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Linux keeps a nice value per thread, so a class is a nice value given to every thread and a
// thread priority is an offset from it. The real-time class gets the strongest nice value, not
// a real-time scheduling policy, which could take a core away from the rest of the system.
namespace {

int ClassNice(uint32_t priorityClass) {
  switch (priorityClass) {
    case PriorityIdle: return 19;
    case PriorityHigh: return -10;
    case PriorityRealtime: return -20;
    default: return 0;
  }
}

uint32_t NiceClass(int nice) {
  if (nice <= -15) return PriorityRealtime;
  if (nice <= -5) return PriorityHigh;
  if (nice >= 10) return PriorityIdle;
  return PriorityNormal;
}

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool SetNice(pid_t thread, int nice) {
  return setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) == 0;
}

int ThreadNice(int classNice, int priority) {
  if (priority >= kThreadPriorityTimeCritical) return -20;
  if (priority <= -kThreadPriorityTimeCritical) return 19;
  return std::clamp(classNice - 2 * priority, -20, 19);
}

}  // namespace

uint32_t GetProcessPriorityClass() {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  if (nice == -1 && errno != 0) return PriorityNormal;
  return NiceClass(nice);
}

bool SetProcessPriorityClass(uint32_t priorityClass) {
  int nice = ClassNice(priorityClass);
  // The main thread decides whether the system permits the class at all.
  if (!SetNice(getpid(), nice)) return false;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return true;
  while (dirent* entry = readdir(tasks)) {
    pid_t thread = static_cast<pid_t>(std::atoi(entry->d_name));
    if (thread > 0 && thread != getpid()) SetNice(thread, nice);
  }
  closedir(tasks);
  return true;
}

bool SetCurrentThreadPriority(int priority) {
  return SetNice(CurrentThreadId(), ThreadNice(ClassNice(GetProcessPriorityClass()), priority));
}
