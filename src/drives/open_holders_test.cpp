// Which processes hold a disk image or a file below a folder open.
#include "drives/open_holders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "support/held_open.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

using testing::HeldOpen;
using testing::StatOf;
using testing::TempDir;

// A child of this process holding `path` open, as the qemu-nbd the run starts does.
class OwnChild {
 public:
  explicit OwnChild(const std::string& path) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(path.c_str(), O_RDWR);
      [[maybe_unused]] const ssize_t told = ::write(ready[1], &fd, sizeof fd);
      ::pause();
      ::_exit(0);
    }
    int fd = -1;
    EXPECT_EQ(::read(ready[0], &fd, sizeof fd), static_cast<ssize_t>(sizeof fd));
    EXPECT_GE(fd, 0);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~OwnChild() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
};

TEST(OpenHolders, AnImageIsHeldByTheProcessThatHasItsInodeOpen) {
  TempDir dir;
  testing::WriteFile(dir / "disk.img", std::string(4096, '\0'));
  testing::WriteFile(dir / "other.img", std::string(4096, '\0'));
  ASSERT_EQ(::link((dir / "disk.img").c_str(), (dir / "alias.img").c_str()), 0);
  const struct stat image = StatOf(dir / "disk.img");
  EXPECT_FALSE(ImageHolder(image, false));
  {
    // Opened under another name: the inode, not the name, tells.
    const HeldOpen writer(dir / "alias.img", O_RDWR);
    const std::optional<OpenHolder> holder = ImageHolder(image, false);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, writer.pid());
    EXPECT_EQ(holder->name, "sleep");
    EXPECT_EQ(holder->file, dir / "alias.img");
    EXPECT_EQ(HolderText(*holder), "process " + std::to_string(writer.pid()) + " (sleep)");
    EXPECT_TRUE(ImageHolder(image, true));
  }
  {
    const HeldOpen reader(dir / "disk.img", O_RDONLY);
    const HeldOpen elsewhere(dir / "other.img", O_RDWR);
    EXPECT_EQ(ImageHolder(image, false).value_or(OpenHolder{}).pid, reader.pid());
    EXPECT_FALSE(ImageHolder(image, true));  // a reader only
  }
  {
    // This process and its own children (the helper it starts) are no other program.
    const int own = ::open((dir / "disk.img").c_str(), O_RDWR | O_CLOEXEC);
    const OwnChild child(dir / "disk.img");
    EXPECT_FALSE(ImageHolder(image, false));
    ::close(own);
  }
  EXPECT_FALSE(ImageHolder(image, false));  // the holders are gone
}

TEST(OpenHolders, AFolderIsHeldByAnOpenFileOrDirectoryBelowItsRoot) {
  TempDir top;
  const std::string root = top / "kova";
  testing::WriteFile(root + "/MAIL/IN/00000001.CMD", "mail");
  testing::WriteFile(top / "kova2/OTHER.TXT", "beside the folder, with a name it begins");
  testing::WriteFile(top / "OUTSIDE.TXT", "above the folder");
  ASSERT_EQ(::symlink(root.c_str(), (top / "link").c_str()), 0);
  const struct stat st = StatOf(root);
  const struct {
    std::string path;
    int flags;
    testing::Tie tie;
    bool holds;
  } cases[] = {
      {root + "/MAIL/IN/00000001.CMD", O_RDONLY, testing::Tie::kOpenFile, true},
      {top / "link/MAIL/IN/00000001.CMD", O_RDWR, testing::Tie::kOpenFile, true},
      {root + "/MAIL/IN", O_RDONLY | O_DIRECTORY, testing::Tie::kOpenFile, true},
      {root, O_RDONLY | O_DIRECTORY, testing::Tie::kOpenFile, true},
      {top / "kova2/OTHER.TXT", O_RDWR, testing::Tie::kOpenFile, false},
      {top / "OUTSIDE.TXT", O_RDWR, testing::Tie::kOpenFile, false},
      {top.path(), O_RDONLY | O_DIRECTORY, testing::Tie::kOpenFile, false},
      {root + "/MAIL/IN", 0, testing::Tie::kWorkingDirectory, false},  // a shell started there
  };
  for (const auto& c : cases) {
    const HeldOpen holder(c.path, c.flags, c.tie);
    const std::optional<OpenHolder> found = FolderHolder(st);
    EXPECT_EQ(found.has_value(), c.holds) << c.path;
    if (found && c.holds) {
      EXPECT_EQ(found->pid, holder.pid()) << c.path;
    }
  }
  {
    const OwnChild child(root + "/MAIL/IN/00000001.CMD");
    EXPECT_FALSE(FolderHolder(st));
  }
  // A file held after it was deleted still holds the folder.
  const HeldOpen deleted(root + "/MAIL/IN/00000001.CMD", O_RDWR);
  ASSERT_EQ(::unlink((root + "/MAIL/IN/00000001.CMD").c_str()), 0);
  EXPECT_EQ(FolderHolder(st).value_or(OpenHolder{}).pid, deleted.pid());
}

// The processes passed over unasked have no program file, and a process
// that holds a file (no kernel thread) is never among them.
TEST(OpenHolders, OnlyTheKernelsOwnThreadsArePassedOverUnasked) {
  TempDir top;
  testing::WriteFile(top / "kova/MAIL/IN/00000001.CMD", "mail");
  const HeldOpen holder(top / "kova/MAIL/IN/00000001.CMD", O_RDONLY);
  const std::vector<pid_t> threads = KernelThreads();
  EXPECT_TRUE(std::is_sorted(threads.begin(), threads.end()));
  for (const pid_t pid : {::getpid(), ::getppid(), holder.pid(), pid_t{1}, pid_t{2}}) {
    EXPECT_FALSE(std::binary_search(threads.begin(), threads.end(), pid)) << pid;
  }
  for (const pid_t pid : threads) {
    char exe[2];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // Gone meanwhile is as good: the thread has exited.
    EXPECT_TRUE(::readlink(link.c_str(), exe, sizeof exe) < 0 && errno == ENOENT) << pid;
  }
  EXPECT_EQ(FolderHolder(StatOf(top / "kova")).value_or(OpenHolder{}).pid, holder.pid());
}

}  // namespace
}  // namespace veltramo
