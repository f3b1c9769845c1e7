/*
 * Reads whole files into a string, and replaces a file's content by filling a temporary neighbour
 * and renaming it over the target. The replaceFileContents forms that report a FileError only
 * supply a writing callback; replaceWith owns the order of create, set mode, write, flush, close
 * and rename. The overloads that take a string run those forms and copy out the text on failure.
 * The one piece of shared state is an atomic counter that keeps temporary names apart between
 * threads.
 */
#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

namespace tivora {
namespace {

void setError(FileError* error, const std::string& what, const std::string& path, int err) {
  if (!error) return;
  error->systemError = err;
  error->text = what + " " + path + ": " + std::strerror(err);
}

// Owns one descriptor and closes it when the scope ends. A negative number means none, so the
// result of a failed open can be stored as it is. Copying is barred because two owners would close
// the same number twice, and by then it might belong to another open file.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failing close can be seen.
  bool close() {
    const int fd = fd_;
    // Cleared before the close, so the destructor does not close the number again, even when this
    // close fails.
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// One write may take only part of the data: if 4 of 10 bytes go out, p moves on by 4 and the loop
// goes round for the other 6. An empty view succeeds without a system call.
bool writeAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

std::atomic<unsigned> nextTemporaryNumber{0};

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".", so the result can always be opened
// as a directory name.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

FileReadResult readWholeFile(const std::string& path, std::string& bytes, FileError* error,
                             std::uint64_t maxBytes) {
  bytes.clear();
  const auto fail = [&](FileReadResult result, const char* what, int err) {
    if (error) {
      error->systemError = err;
      error->text = std::string(what) + " " + path + (err != 0 ? std::string(": ") + std::strerror(err) : "");
    }
    return result;
  };
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    // ENOENT also covers a missing folder on the way to the file, so that counts as Missing too.
    if (errno == ENOENT) return fail(FileReadResult::Missing, "cannot open", ENOENT);
    return fail(FileReadResult::Failed, "cannot open", errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(FileReadResult::Failed, "cannot read", errno);
  if (S_ISDIR(st.st_mode)) return fail(FileReadResult::NotRegular, "cannot read", EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(FileReadResult::NotRegular, "not a regular file:", 0);
  // The limit is inclusive: a file of exactly maxBytes passes here and in the loop below.
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return fail(FileReadResult::TooLarge, "too large:", 0);
  // A regular file reads the same either way; blocking reads keep EAGAIN out.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  // The size is only a hint for the reservation. The loop reads until read() returns 0, because a
  // file can change length meanwhile and some, such as those in /proc, report size 0.
  if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Drops what was read so far, so `bytes` is empty for every result other than Read.
      bytes.clear();
      return fail(FileReadResult::Failed, "cannot read", errno);
    }
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
    // The file grew while it was read.
    if (bytes.size() > maxBytes) {
      bytes.clear();
      return fail(FileReadResult::TooLarge, "too large:", 0);
    }
  }
  return FileReadResult::Read;
}

FileReadResult readWholeFile(const std::string& path, std::string& bytes, std::string* error) {
  FileError detail;
  const FileReadResult result = readWholeFile(path, bytes, &detail);
  // On success the caller's string keeps whatever it held before.
  if (error && result != FileReadResult::Read) *error = detail.text;
  return result;
}

namespace {

// Runs `write` on a fresh temporary file and renames that over `path`. Until the rename the target
// is not touched, so each earlier failure only has to remove the temporary.
bool replaceWith(const std::string& path, const std::function<bool(int fd)>& write, FileError* error) {
  struct stat old {};
  const bool existed = ::stat(path.c_str(), &old) == 0;
  if (existed && !S_ISREG(old.st_mode)) {
    setError(error, "not a regular file:", path, EISDIR);
    return false;
  }

  // O_EXCL with the default 0666 lets the umask decide a new file's mode.
  std::string temporary;
  int rawFd = -1;
  // Only a name that is already taken leads to another try, with the next number; any other error
  // ends the loop at once. The process id in the name separates processes, the counter separates
  // threads.
  for (int attempt = 0; attempt < 100 && rawFd < 0; ++attempt) {
    temporary = path + ".new-" + std::to_string(::getpid()) + "-" +
                std::to_string(nextTemporaryNumber.fetch_add(1));
    rawFd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (rawFd < 0 && errno != EEXIST) break;
  }
  FileDescriptor fd(rawFd);
  if (fd.get() < 0) {
    setError(error, "cannot create a file beside", path, errno);
    return false;
  }
  auto fail = [&](const char* what) {
    // Saved first, since unlink may overwrite errno and the report would then give the wrong
    // reason.
    const int err = errno;
    ::unlink(temporary.c_str());
    setError(error, what, path, err);
    return false;
  };
  // Done while the file is still empty, so the content is not exposed under wider permissions than
  // the old file had. The mask strips the file type: 0100640 becomes 0640.
  if (existed && ::fchmod(fd.get(), old.st_mode & 07777) != 0) {
    return fail("cannot set the permissions for");
  }
  if (!write(fd.get())) return fail("cannot write");
  // Must come before the rename; otherwise a crash could leave the final name pointing at content
  // that never reached the disk.
  if (::fsync(fd.get()) != 0) return fail("cannot flush");
  // Closed by hand because some file systems report a write error only here, while the old file
  // can still be kept.
  if (!fd.close()) return fail("cannot write");
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("cannot replace");

  // Make the rename itself durable; the new content is in place either way.
  FileDescriptor dir(::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

}  // namespace

bool replaceFileContents(const std::string& path, std::string_view bytes, FileError* error) {
  return replaceWith(path, [bytes](int fd) { return writeAll(fd, bytes); }, error);
}

bool replaceFileContents(const std::string& path, const std::vector<std::string>& pieces, FileError* error) {
  return replaceWith(
      path,
      [&pieces](int fd) {
        // Pieces follow each other with no separator. An empty list gives an empty file.
        for (const std::string& piece : pieces) {
          if (!writeAll(fd, piece)) return false;
        }
        return true;
      },
      error);
}

bool replaceFileContents(const std::string& path, std::string_view bytes, std::string* error) {
  FileError detail;
  const bool written = replaceFileContents(path, bytes, &detail);
  if (!written && error) *error = detail.text;
  return written;
}

bool replaceFileContents(const std::string& path, const std::vector<std::string>& pieces, std::string* error) {
  FileError detail;
  const bool written = replaceFileContents(path, pieces, &detail);
  if (!written && error) *error = detail.text;
  return written;
}

}  // namespace tivora
