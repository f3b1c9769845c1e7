// A stand-in for a media player: records the arguments it was started with
// in "<its own folder>/<its pid>.args" (each argument followed by a NUL byte;
// written whole, then renamed into place) and stays running until a signal
// ends it. It ends by itself after a minute so that a failed test leaves
// nothing running for long.
#include <fcntl.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
  alarm(60);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  std::string dir(self, static_cast<std::size_t>(n));
  dir.resize(dir.rfind('/'));

  std::string record;
  for (int i = 1; i < argc; ++i) {
    record += argv[i];
    record.push_back('\0');
  }
  const std::string name = dir + "/" + std::to_string(getpid()) + ".args";
  const std::string partial = name + ".part";
  const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  if (write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) return 1;
  close(fd);
  if (rename(partial.c_str(), name.c_str()) != 0) return 1;
  for (;;) pause();
}
