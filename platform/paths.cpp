/*
 * Reads the running program's link in /proc and cuts its target at the last slash.
 */
#include "platform/paths.h"

#include <unistd.h>

namespace plat {

std::string executable_folder() {
  std::string buffer(kPathMax, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  buffer.resize(static_cast<size_t>(n));
  size_t slash = buffer.find_last_of(kSeparator);
  if (slash == std::string::npos) return {};
  // For "/tool" the slash is at 0, so "/" is kept: an empty result means failure.
  return buffer.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace plat
