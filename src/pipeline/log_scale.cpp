/*
 * Fills the caller's 65536-entry table with a logarithmic or an identity mapping, then sends the
 * source samples through it in parallel. The switch between the two is looked up on each call in
 * the settings file that belongs to the mode, while the logarithms are kept for the life of the
 * process.
 */
#include "pipeline/log_scale.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "interface/dumps.h"
#include "interface/settings.h"
#include "log/processing_log.h"
#include "pipeline/processing_state.h"
#include "platform/image_buffer.h"
#include "platform/workers.h"

namespace ulvane {

void BuildLogLut(std::uint16_t* table, const std::uint16_t* source, std::uint16_t* destination,
                 int width, int height, int mode) {
  const CRegistryIO settings(MainSettingsFileName(mode));
  const int logScaled = settings.ReadInt("PREPROCESSING", "Proc Log Scaled", 1);
  if (logScaled != 0) {
    // The same 65536 logarithms in every run: computed once per process.
    static const std::vector<std::uint16_t> logTable = [] {
      std::vector<std::uint16_t> values(kLogLutSize);
      const double log4096 = std::log(4096.0);
      // Set by hand because ln 0 has no finite value to convert. Index 2 gives trunc(341.3) = 341
      // and index 65535 gives trunc(5461.3) = 5461, so the results fit 16 bits with room to spare.
      values[0] = 0;
      for (int i = 1; i < kLogLutSize; ++i) {
        values[i] = static_cast<std::uint16_t>(std::log(static_cast<double>(i)) / log4096 * 4096.0);
      }
      return values;
    }();
    std::copy(logTable.begin(), logTable.end(), table);
    LogPrint(LOG_INFO, "## Processed Log Scaled");
  } else {
    for (int i = 0; i < kLogLutSize; ++i) table[i] = static_cast<std::uint16_t>(i);
    LogPrint(LOG_INFO, "## Processed Linear Scaled");
  }

  // With either buffer null the count is 0 and the mapping pass touches nothing; the table is
  // filled all the same.
  const std::size_t n =
      (source == nullptr || destination == nullptr) ? 0 : CheckedSampleCount(width, height);
  platform::ParallelForEachSample(n, [&](std::size_t k) { destination[k] = table[source[k]]; });

  if (ProcessingState.SaveIntermediate != 0) {
    {
      CTextTable lut("Txt_Log Lut.txt");
      for (int i = 0; i < kLogLutSize; ++i) lut.Append("%d\t%d\r\n", i, table[i]);
    }
    SaveRawImageNamed("Preprocessed Image[Log].raw", destination, width, height);
  }
}

}  // namespace ulvane
