// The sub-region scheme of filters/tiling.h with the log lines the library writes for it.
#pragma once

#include "filters/tiling.h"

namespace ulvane {

// RunSubRegions, logging at ERROR a bad request ("Sub-region processing: invalid request ..."),
// a shortage of memory ("Sub-region processing: memory-alloc error ..."), a filter that throws
// ("Sub-region %d filter failed: ...", from its worker) and a wait that timed out
// ("Failed to terminate ThreadProcessLog thread: TimeOut").
SubRegionOutcome RunSubRegionsLogged(const SubRegionRequest& request,
                                     const SubRegionFilter& filter);

}  // namespace ulvane
