// Local time with milliseconds and a millisecond clock.
#pragma once

#include <cstdint>
#include <string>

namespace ulvane::platform {

// The fields of a local-time record, as the log stamps its lines with them.
struct LocalTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t dayOfWeek = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
};

LocalTime CurrentLocalTime();

// The current local time formatted with strftime; empty when formatting yields nothing.
std::string FormatCurrentLocalTime(const char* format);

// Milliseconds of a steady clock, for measuring durations.
std::int64_t MillisecondClock();

}  // namespace ulvane::platform
