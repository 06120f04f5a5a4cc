/*
 * Takes local time from GetLocalTime, whose fields already count as LocalTime does and need no
 * conversion, and durations from the system's tick count.
 */
#include "platform/clock.h"

#include <windows.h>

#include <ctime>

namespace ulvane::platform {

LocalTime CurrentLocalTime() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  LocalTime t;
  t.year = now.wYear;
  t.month = now.wMonth;
  t.dayOfWeek = now.wDayOfWeek;
  t.day = now.wDay;
  t.hour = now.wHour;
  t.minute = now.wMinute;
  t.second = now.wSecond;
  t.milliseconds = now.wMilliseconds;
  return t;
}

std::string FormatCurrentLocalTime(const char* format) {
  const std::time_t seconds = std::time(nullptr);
  std::tm parts{};
  if (::localtime_s(&parts, &seconds) != 0) return std::string();
  char buffer[128];
  const std::size_t n = std::strftime(buffer, sizeof(buffer), format, &parts);
  return std::string(buffer, n);
}

// The tick count typically advances in steps of 10 to 16 ms, so a shorter duration can read as 0.
std::int64_t MillisecondClock() { return static_cast<std::int64_t>(::GetTickCount64()); }

}  // namespace ulvane::platform
