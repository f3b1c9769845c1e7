// Files that are no list files, the kinds an import must refuse at once
// without waiting for a writer or reading endless bytes (tests only).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace tivora::testsupport {

struct NotListFiles {
  std::string fifo;    // pipe.txt: a named pipe nobody writes to
  std::string zero;    // zero.txt: a link to /dev/zero
  std::string folder;  // folder.txt
  std::string huge;    // huge.txt: a list line, then sparse (no disk used)
};

// Makes the files in `dir`, huge.txt `hugeBytes` long. Call it in
// ASSERT_NO_FATAL_FAILURE.
inline void makeNotListFiles(const std::string& dir, off_t hugeBytes, NotListFiles* files) {
  files->fifo = dir + "/pipe.txt";
  ASSERT_EQ(::mkfifo(files->fifo.c_str(), 0600), 0);
  files->zero = dir + "/zero.txt";
  ASSERT_EQ(::symlink("/dev/zero", files->zero.c_str()), 0);
  files->folder = dir + "/folder.txt";
  ASSERT_EQ(::mkdir(files->folder.c_str(), 0700), 0);
  files->huge = dir + "/huge.txt";
  std::ofstream(files->huge, std::ios::binary) << "a,http://x\n";
  ASSERT_EQ(::truncate(files->huge.c_str(), hugeBytes), 0);
}

}  // namespace tivora::testsupport
