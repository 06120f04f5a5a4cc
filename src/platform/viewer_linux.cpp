#include "platform/viewer.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace ulvane::platform {

std::intptr_t OpenInViewer(const std::string& path) {
  std::string program = "xdg-open";
  std::string argument = path;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) return 2;
  // xdg-open runs on its own; reap it in the background so that no zombie is left behind.
  std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
  return 42;
}

}  // namespace ulvane::platform
