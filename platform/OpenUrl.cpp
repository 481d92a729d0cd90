#include "platform/OpenUrl.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {

bool OpenUrl(const std::string& url, std::string* error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The host's sockets, pipes and files are none of the browser's business.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The URL travels as the shell's $1, never as part of its script.
  const char* argv[] = {"sh", "-c", "xdg-open \"$1\" &", "sh", url.c_str(), nullptr};
  pid_t shell = 0;
  const int spawned =
      posix_spawn(&shell, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    if (error != nullptr) *error = std::string("cannot start /bin/sh: ") + std::strerror(spawned);
    return false;
  }
  // The shell only forks xdg-open and leaves.
  while (waitpid(shell, nullptr, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace platform
