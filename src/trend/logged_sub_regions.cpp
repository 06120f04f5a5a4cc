/*
 * Wraps the caller's filter so that an exception is logged with its tile number, runs the
 * sub-regions, then turns the outcome into log lines and returns it unchanged.
 */
#include "trend/logged_sub_regions.h"

#include <exception>

#include "log/processing_log.h"

namespace ulvane {

SubRegionOutcome RunSubRegionsLogged(const SubRegionRequest& request,
                                     const SubRegionFilter& filter) {
  SubRegionFilter logged;
  // An empty filter is passed on empty; a wrapper around it would look callable to RunSubRegions.
  if (filter) {
    // The filter is captured by copy, so the wrapper does not depend on the caller's reference
    // staying valid.
    logged = [filter](const SubRegionTile& tile) {
      try {
        filter(tile);
      } catch (const std::exception& error) {
        LogPrint(LOG_ERROR, "Sub-region %d filter failed: %s", tile.index, error.what());
      } catch (...) {
        LogPrint(LOG_ERROR, "Sub-region %d filter failed", tile.index);
      }
    };
  }
  const SubRegionOutcome outcome = RunSubRegions(request, logged);
  switch (outcome.status.error) {
    case FilterError::kInvalidArguments:
      LogPrint(LOG_ERROR, "Sub-region processing: invalid request (size %d x %d, border %d)",
               request.width, request.height, request.border);
      break;
    case FilterError::kNoMemory:
      LogPrint(LOG_ERROR, "Sub-region processing: memory-alloc error Width:%d, Height:%d.",
               outcome.status.width, outcome.status.height);
      break;
    default:
      break;
  }
  if (outcome.started && !outcome.allFinished)
    LogPrint(LOG_ERROR, "Failed to terminate ThreadProcessLog thread: TimeOut");
  return outcome;
}

}  // namespace ulvane
