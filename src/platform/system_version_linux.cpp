/*
 * Reports the query as failed; other fields keep their defaults.
 */
#include "platform/system_version.h"

namespace ulvane::platform {

SystemVersion QuerySystemVersion() {
  SystemVersion version;
  version.queryFailed = true;
  return version;
}

}  // namespace ulvane::platform
