// What a filter reports instead of logging: the step that called it turns the status into its
// own log line or message, so that the filters stay free of the library's log and state.
#pragma once

namespace ulvane {

enum class FilterError {
  kNone,
  kInvalidArguments,  // a missing buffer, a size or parameter out of range
  kNoMemory,          // an image-sized buffer could not be allocated (width x height below)
  kNoLineMemory,      // the small per-row buffers of a pass could not be allocated
  kRefused,           // the operation declines these parameters (width x height: the request)
};

struct FilterStatus {
  FilterError error = FilterError::kNone;
  int width = 0;  // the size the failure concerns, where it has one
  int height = 0;

  static FilterStatus Failed(FilterError error, int width = 0, int height = 0) {
    return {error, width, height};
  }
  bool Ok() const { return error == FilterError::kNone; }
  explicit operator bool() const { return Ok(); }
};

}  // namespace ulvane
