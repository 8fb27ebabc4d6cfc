#include "platform/linux/pipe_readers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace micwho::platform {
namespace {

TEST(PipeReaders, FdinfosFlagsAreOctalAndItsInodeDecimal) {
  const auto info = descriptorInfoIn("pos:\t0\nflags:\t0100002\nmnt_id:\t23\nino:\t4213\n");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->flags & O_ACCMODE, O_RDWR);
  EXPECT_EQ(info->inode, 4213u);
  EXPECT_FALSE(descriptorInfoIn("pos:\t0\nflags:\t0100000\n"));
}

// Every flag as the kernel keeps it, not only the access mode: fdinfo must
// give back what fcntl says of the same descriptor (one opened without
// O_CLOEXEC, which fdinfo shows and F_GETFL does not).
TEST(PipeReaders, FdinfosFlagsAreTheKernelsOwn) {
  const int descriptor = ::open("/dev/null", O_WRONLY | O_APPEND | O_NONBLOCK);
  ASSERT_GE(descriptor, 0);
  const int kernels = ::fcntl(descriptor, F_GETFL);
  std::ifstream fdinfo("/proc/self/fdinfo/" + std::to_string(descriptor));
  const std::string text((std::istreambuf_iterator<char>(fdinfo)), {});
  ::close(descriptor);
  const auto info = descriptorInfoIn(text);
  ASSERT_TRUE(info) << text;
  EXPECT_EQ(info->flags, kernels) << text;
  EXPECT_NE(info->flags & O_NONBLOCK, 0) << text;
}

// This process, as the kernel shows it: a reader is found by its descriptor,
// a writer is not, and a path that is no pipe names no readers at all.
TEST(PipeReaders, TheProcessesThatHoldAPipeOpenForReading) {
  char folder[] = "/tmp/micwho-pipe-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string pipe = std::string(folder) + "/fifo";
  const std::string plain = std::string(folder) + "/plain";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ::close(::open(plain.c_str(), O_WRONLY | O_CREAT, 0600));
  const std::int32_t self = ::getpid();

  const int writer = ::open(pipe.c_str(), O_RDWR);  // opens at once, unlike O_WRONLY
  ASSERT_GE(writer, 0);
  EXPECT_EQ(readPipeReaders(pipe, {self}), std::vector<std::int32_t>{self});  // O_RDWR reads too
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  const int onlyWriter = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
  ::close(writer);
  EXPECT_EQ(readPipeReaders(pipe, {self}), std::vector<std::int32_t>{self});
  ::close(reader);
  EXPECT_EQ(readPipeReaders(pipe, {self}), std::vector<std::int32_t>{});
  ::close(onlyWriter);
  EXPECT_FALSE(readPipeReaders(plain, {self}));
  EXPECT_FALSE(readPipeReaders(std::string(folder) + "/missing", {self}));
  ::unlink(pipe.c_str());
  ::unlink(plain.c_str());
  ::rmdir(folder);
}

}  // namespace
}  // namespace micwho::platform
