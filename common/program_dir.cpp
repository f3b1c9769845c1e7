/*
 * Finds the running executable's directory through the /proc/self/exe link and joins names onto
 * directories. The link is read once, on the first call; a failed read is cached too, so later
 * calls stay empty.
 */
#include "common/program_dir.h"

#include <unistd.h>

#include <vector>

namespace tivora {
namespace {

std::string readExecutableDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlink does not say when it cuts a path, so a count equal to the buffer's size is read
    // again: 4096 of 4096 bytes leads to a second try with 8192.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<std::size_t>(n));
      const std::size_t slash = path.rfind('/');
      if (slash == std::string::npos) return {};
      return slash == 0 ? std::string("/") : path.substr(0, slash);
    }
    // The link may be longer than the buffer: readlink cut it.
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string programDirectory() {
  static const std::string directory = readExecutableDirectory();
  return directory;
}

std::string joinPath(const std::string& directory, const std::string& name) {
  // With no directory the bare name is returned, which then resolves against the working
  // directory.
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

}  // namespace tivora
