/*
 * Defines the one shared processing record, which starts with the header's defaults.
 */
#include "pipeline/processing_state.h"

namespace ulvane {

ProcessingStateRecord ProcessingState;

}  // namespace ulvane
