/*
 * Takes log stamps and formatted times from the wall clock, and durations from the steady clock,
 * which a change of the system time does not disturb.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>

namespace ulvane::platform {

LocalTime CurrentLocalTime() {
  // One reading supplies both the seconds and the milliseconds, so they cannot come from two
  // different moments.
  const auto now = std::chrono::system_clock::now();
  const auto sinceEpoch = now.time_since_epoch();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
  std::tm parts{};
  ::localtime_r(&seconds, &parts);
  LocalTime t;
  // tm counts years from 1900 and months from 0: March 2024 arrives as 124 and 2.
  t.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
  t.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
  t.dayOfWeek = static_cast<std::uint16_t>(parts.tm_wday);
  t.day = static_cast<std::uint16_t>(parts.tm_mday);
  t.hour = static_cast<std::uint16_t>(parts.tm_hour);
  t.minute = static_cast<std::uint16_t>(parts.tm_min);
  t.second = static_cast<std::uint16_t>(parts.tm_sec);
  t.milliseconds = static_cast<std::uint16_t>(millis < 0 ? millis + 1000 : millis);
  return t;
}

std::string FormatCurrentLocalTime(const char* format) {
  const std::time_t seconds = std::time(nullptr);
  std::tm parts{};
  ::localtime_r(&seconds, &parts);
  char buffer[128];
  // When the text and its terminator do not fit in the buffer, strftime returns 0 and the result
  // is an empty string.
  const std::size_t n = std::strftime(buffer, sizeof(buffer), format, &parts);
  return std::string(buffer, n);
}

std::int64_t MillisecondClock() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace ulvane::platform
