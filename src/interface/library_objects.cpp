#include "interface/library_objects.h"

namespace ulvane {
namespace {
// One object, so that its members are built in declaration order at load and destroyed in
// reverse order at unload: the log is shut down first.
LibraryObjects g_library;
}  // namespace

LibraryObjects& Library() { return g_library; }
CProcessingLog& ProcessingLog() { return g_library.processingLog; }

}  // namespace ulvane
