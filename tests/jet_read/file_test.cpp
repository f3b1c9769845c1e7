// The real-file seam: positioned I/O and the exclusive lock of writers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "store/jet/file.h"

namespace tivora::jet {
namespace {

// Each test starts from the same ten digits, so the byte at offset n is the digit n. The process
// id in the name keeps test processes that run side by side off each other's file.
class PosixFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() / ("tivora-file-" + std::to_string(getpid()) + ".bin")).string();
    std::ofstream(path_, std::ios::binary) << "0123456789";
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::string path_;
};

TEST_F(PosixFileTest, ReadsWritesAndReportsShortReads) {
  std::unique_ptr<PosixFile> f;
  ASSERT_TRUE(PosixFile::open(path_, OpenMode::ReadWrite, &f).isOk());
  char buf[4] = {};
  ASSERT_TRUE(f->read(3, buf, 4).isOk());
  EXPECT_EQ(std::string(buf, 4), "3456");
  // Only bytes 8 and 9 exist, so a read of four there must fail as a whole instead of passing back
  // two bytes as a success.
  EXPECT_EQ(f->read(8, buf, 4).code(), StatusCode::IOError);
  ASSERT_TRUE(f->write(12, "AB", 2).isOk());  // past the end: the gap reads as zeros
  std::uint64_t size = 0;
  ASSERT_TRUE(f->size(&size).isOk());
  EXPECT_EQ(size, 14u);
  ASSERT_TRUE(f->read(10, buf, 4).isOk());
  // The explicit length 4 is needed because the literal holds zero bytes, and without it the
  // string would end at the first one.
  EXPECT_EQ(std::string(buf, 4), std::string("\0\0AB", 4));
  ASSERT_TRUE(f->truncate(5).isOk());
  ASSERT_TRUE(f->sync().isOk());
  ASSERT_TRUE(f->size(&size).isOk());
  EXPECT_EQ(size, 5u);
}

TEST_F(PosixFileTest, ReadOnlyRefusesWrites) {
  std::unique_ptr<PosixFile> f;
  ASSERT_TRUE(PosixFile::open(path_, OpenMode::ReadOnly, &f).isOk());
  EXPECT_FALSE(f->writable());
  EXPECT_EQ(f->write(0, "x", 1).code(), StatusCode::InvalidArgument);
  EXPECT_EQ(f->truncate(0).code(), StatusCode::InvalidArgument);
}

TEST_F(PosixFileTest, OneWriterAtATimeAndCreateNeverEmptiesALockedFile) {
  std::unique_ptr<PosixFile> writer;
  ASSERT_TRUE(PosixFile::open(path_, OpenMode::ReadWrite, &writer).isOk());
  // Create would empty the file, so the lock has to be won before anything is cut. The size check
  // after the loop proves that order.
  for (OpenMode mode : {OpenMode::ReadWrite, OpenMode::Create}) {
    std::unique_ptr<PosixFile> second;
    Status s = PosixFile::open(path_, mode, &second);
    EXPECT_EQ(s.code(), StatusCode::Locked);
    EXPECT_EQ(second, nullptr);
  }
  EXPECT_EQ(std::filesystem::file_size(path_), 10u);  // Create did not cut it
  std::unique_ptr<PosixFile> reader;
  EXPECT_TRUE(PosixFile::open(path_, OpenMode::ReadOnly, &reader).isOk());  // readers take no lock

  // Another process sees the lock too.
  pid_t pid = fork();
  if (pid == 0) {
    std::unique_ptr<PosixFile> other;
    // The child reports through its exit code and leaves with _exit, so neither the destructors
    // nor the test framework inherited from the parent run a second time.
    _exit(PosixFile::open(path_, OpenMode::ReadWrite, &other).code() == StatusCode::Locked ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  writer.reset();  // closing releases the lock
  std::unique_ptr<PosixFile> again;
  ASSERT_TRUE(PosixFile::open(path_, OpenMode::Create, &again).isOk());
  EXPECT_EQ(std::filesystem::file_size(path_), 0u);
}

TEST(PosixFile, MissingFilesAndDirectoriesAreClearErrors) {
  std::unique_ptr<PosixFile> f;
  EXPECT_EQ(PosixFile::open("/nonexistent-dir/x.mdb", OpenMode::ReadOnly, &f).code(), StatusCode::NotFound);
  // The directory exists, so NotFound would be misleading, and opening it has to fail even for
  // reading.
  EXPECT_EQ(PosixFile::open("/tmp", OpenMode::ReadOnly, &f).code(), StatusCode::IOError);
}

}  // namespace
}  // namespace tivora::jet
