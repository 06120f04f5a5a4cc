#pragma once

namespace ulvane::tool {

// Set by the build from the project's version.
inline constexpr const char* kToolVersion = ULVANE_TOOL_VERSION;

}  // namespace ulvane::tool
