#include "programmer/jobs/log_time_stamp.h"

#include <cstdio>
#include <ctime>

std::string LogTimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02i:%02i:%02i  ", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}
