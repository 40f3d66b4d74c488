// The input is a disk image holding a mail spool, KOVA.CTL in its root. The
// whole program runs on it as drive C: with the command tail "30 /v"; then
// the image is opened again and walked. An image that the program could
// open must open again after its run, and an image that fsck.fat -n finds
// clean before the run must be clean after it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "drives/fat/fat_image_drive.h"

extern char** environ;

namespace {

using namespace veltramo;

struct Verdict {
  bool ran = false;
  int exitCode = 0;   // 0: nothing to repair
  size_t files = 0;   // files and directories it checked
};

// Counts the "Checking file " lines that fsck.fat -l writes, one per entry.
size_t CountCheckedFiles(int fd) {
  static const std::string kMark = "Checking file ";
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  size_t count = 0;
  for (size_t at = 0; (at = text.find(kMark, at)) != std::string::npos; at += kMark.size()) {
    if (at == 0 || text[at - 1] == '\n') ++count;
  }
  return count;
}

// fsck.fat -n -l on the image.
Verdict CheckImage(const std::string& path) {
  Verdict verdict;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return verdict;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  for (const char* checker : {"/usr/sbin/fsck.fat", "/sbin/fsck.fat"}) {
    char* const argv[] = {const_cast<char*>(checker), const_cast<char*>("-n"), const_cast<char*>("-l"),
                          const_cast<char*>(path.c_str()), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, checker, &actions, nullptr, argv, environ) != 0) continue;
    ::close(out[1]);
    out[1] = -1;
    verdict.files = CountCheckedFiles(out[0]);
    int status = 0;
    verdict.ran = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) != 127;
    verdict.exitCode = WEXITSTATUS(status);
    break;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (out[1] >= 0) ::close(out[1]);
  ::close(out[0]);
  return verdict;
}

bool CheckerAvailable() {
  static const bool available = [] {
    const bool found = CheckImage("/dev/null").ran;
    if (!found) std::fprintf(stderr, "compaction_fuzz: no fsck.fat, images are not checked for consistency\n");
    return found;
  }();
  return available;
}

ImageOpenResult Reopen(const fuzzing::MemoryImage& image) {
  FatImageOptions options;
  options.clock = fuzzing::FixedNow;
  return OpenFatImage(image.path(), 0, options);
}

// True when fsck.fat finds nothing to repair and sees the entries the drive
// sees. They part where DOS does not look: a directory slot whose first
// byte is 00h ends the directory for DOS, not for fsck.fat, and what stands
// after it is lost to DOS already. The drive's look is taken on a copy.
bool CleanToBothEyes(const uint8_t* data, size_t size, const fuzzing::MemoryImage& image) {
  if (!CheckerAvailable()) return false;
  const Verdict verdict = CheckImage(image.path());
  if (!verdict.ran || verdict.exitCode != 0) return false;
  const fuzzing::MemoryImage copy(data, size);
  const ImageOpenResult drive = Reopen(copy);
  return drive.drive && fuzzing::WalkDrive(*drive.drive) == verdict.files;
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "compaction_fuzz: %s\n", why.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzing::MemoryImage image(data, size);
  const bool cleanBefore = CleanToBothEyes(data, size, image);
  const int code = fuzzing::RunQuietly({"--drive", "C=" + image.path(), "30 /v"});
  // Exit code 2: the image was refused before the run, and nothing written.
  if (code == 2) return 0;
  if (cleanBefore && CheckImage(image.path()).exitCode != 0) Fail("fsck.fat -n finds the image damaged after the run");
  const ImageOpenResult reopened = Reopen(image);
  if (!reopened.drive) Fail("the image no longer opens after the run: " + reopened.error);
  fuzzing::WalkDrive(*reopened.drive);
  return 0;
}
