// The page, its script and its style, embedded into the tool at build time from
// tools/studio/page/ (no network and no build step beyond CMake).
#pragma once

namespace ulvane::studio {

extern const char* const kPageHtml;
extern const char* const kPageScript;
extern const char* const kPageStyle;

}  // namespace ulvane::studio
