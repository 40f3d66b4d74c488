/*
 * Helpers that set up host files, run the program and collect what it printed. RunInProcess()
 * calls the program as a function with its output caught in strings, which is quick and lets a
 * test supply the clock and the drives. RunBinary() starts the built executable in a child
 * process, for what needs real descriptors, users or exit statuses. DosSession needs no run at
 * all: it maps a folder as drive C: and installs the services for code that is called directly.
 * The file helpers mostly throw on failure, so a broken fixture does not pass for a test result.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "main/run_program.h"
#include "runtime/run_settings.h"
#include "drives/host_directory_drive.h"

namespace fs = std::filesystem;

namespace veltramo::testing {

std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

TempDir::TempDir() : TempDir(fs::temp_directory_path().string()) {}

TempDir::TempDir(const std::string& base) {
  std::string pattern = (fs::path(base) / "veltramo-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in place, so the string must be writable
  // and is the path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Error codes are used throughout because a destructor must not throw. A directory gets its write
// and search bits back when the iterator reaches it, before the next step goes inside. Links are
// passed over, since chmod would follow them and change a directory outside the tree.
TempDir::~TempDir() {
  std::error_code error;
  // Read-only directories would stop the removal.
  for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(path_, error);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void MakeDirs(const std::string& path) { fs::create_directories(path); }

// lstat looks at the link itself, so a link that points nowhere counts as existing.
bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// Sets the time to local noon, which keeps the date clear of midnight. mktime carries a day below
// 1 into the month before: 5 days before 3 March is day -2, which becomes 26 February in a common
// year. With tm_isdst at -1 it works out summer time for that day, not for today.
void SetModifiedDaysAgo(const std::string& path, int days) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_mday -= days;
  local.tm_hour = 12;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  // A link gets the time itself and its target is left alone.
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the time of " + path);
  }
}

// Counts back as SetModifiedDaysAgo() does, so both name the same day for the same number. The
// second localtime_r call fills in the month and year that the subtraction may have changed.
std::string DateDaysAgo(int days) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_mday -= days;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  localtime_r(&when, &local);
  char text[40];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
  return text;
}

void SetDosAttributes(const std::string& path, const std::string& value) {
  if (::lsetxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) != 0) {
    throw std::runtime_error("cannot set user.DOSATTRIB on " + path + " (file system without user xattrs?)");
  }
}

void SetReadOnly(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  ::chmod(path.c_str(), st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
}

std::string DescribeTree(const std::string& root) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).string();
    // Links are tested first because is_directory() follows them, and a link to a folder would be
    // listed as a folder.
    if (entry.is_symlink()) {
      lines.push_back("L " + relative + " -> " + fs::read_symlink(entry.path()).string());
    } else if (entry.is_directory()) {
      lines.push_back("D " + relative);
    } else {
      lines.push_back("F " + relative + " " + std::to_string(entry.file_size()));
    }
  }
  // The iterator gives entries in no fixed order, so two listings can be compared only once they
  // are sorted.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Without a working directory the run gets an empty one that lasts until this returns, so the
// program does not work on the folder the tests were started in.
RunResult RunInProcess(const std::vector<std::string>& arguments, const RunOptions& options) {
  std::unique_ptr<TempDir> scratch;
  HostContext host;
  host.arguments = arguments;
  if (options.workingDirectory.empty()) {
    scratch = std::make_unique<TempDir>();
    host.workingDirectory = scratch->path();
  } else {
    host.workingDirectory = options.workingDirectory;
  }
  host.environment = options.environment;
  host.clock = options.clock;
  host.configure = options.configure;
  RunResult result;
  host.standardOutput = [&result](std::string_view bytes) {
    result.out.append(bytes);
    return kDosOk;
  };
  host.standardError = [&result](std::string_view bytes) { result.err.append(bytes); };
  result.exitCode = RunProgram(host);
  return result;
}

// The dry run must go first, since the real one changes the state it would report on. `state` is
// read before and after the dry run. The expectations do not end the test, so one call can show
// several differences, and the result is that of the real run.
RunResult RunDryThenReal(std::vector<std::string> arguments, const RunOptions& options,
                         const std::function<std::string()>& state) {
  std::vector<std::string> dryArguments = arguments;
  dryArguments.insert(dryArguments.begin(), "--dry-run");
  const std::string before = state();
  const RunResult dry = RunInProcess(dryArguments, options);
  EXPECT_EQ(state(), before) << "the dry run changed the drive";
  RunResult run = RunInProcess(arguments, options);
  EXPECT_EQ(dry.out, run.out) << "the dry run's report differs";
  EXPECT_EQ(dry.err, run.err) << "the dry run's standard error differs";
  EXPECT_EQ(dry.exitCode, run.exitCode);
  return run;
}

namespace {

// Reads to the end of the file. An error ends the loop too, so a descriptor of -1 gives an empty
// text.
std::string DrainInto(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

}  // namespace

// The copy is made at the first call and shared by the later ones in this process. mkdtemp makes a
// folder for its owner alone, so it is opened to other users here.
const std::string& BinaryForAnyUser() {
  static const std::string copy = [] {
    char pattern[] = "/tmp/veltramo-bin.XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (dir == nullptr || ::chmod(dir, 0755) != 0) throw std::runtime_error("cannot make a folder for the binary");
    const std::string path = std::string(dir) + "/veltramo";
    std::filesystem::copy_file(VELTRAMO_BINARY, path);
    ::chmod(path.c_str(), 0755);
    // Static, so that the exit handler can use it without a capture. It is built before the
    // handler is registered, and exit runs these in reverse order, so the string still exists when
    // the folder is removed.
    static const std::string folder = dir;
    std::atexit([] { std::filesystem::remove_all(folder); });
    return path;
  }();
  return copy;
}

// Besides the program's own exit codes, 125 means that the user could not be changed, 126 that the
// working directory could not be entered and 127 that the program could not be started. Death by a
// signal gives 128 plus its number, so SIGKILL gives 137.
RunResult RunBinary(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                    const ChildOptions& options) {
  const std::string binaryPath = options.uid != -1 ? BinaryForAnyUser() : std::string(VELTRAMO_BINARY);
  // Output goes to files, so a large run cannot fill a pipe while we wait.
  TempDir scratch;
  const std::string outPath = scratch / "out";
  const std::string errPath = scratch / "err";
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(workingDirectory.c_str()) != 0) ::_exit(126);
    // Opened before the change of user, because the scratch folder admits only the user who runs
    // the tests.
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    int pipeEnds[2];
    // With the read end closed, a write to standard output fails as it does when the reader of a
    // pipeline has gone.
    if (options.output == ChildOutput::kClosedPipe && ::pipe(pipeEnds) == 0) {
      ::close(pipeEnds[0]);
      ::dup2(pipeEnds[1], 1);
    }
    if (options.output == ChildOutput::kClosed) ::close(1);
    ::unsetenv("JOURNAL_STREAM");
    if (options.journal != ChildJournal::kNone) {
      struct stat st{};
      ::fstat(options.journal == ChildJournal::kStandardOutput ? 1 : 2, &st);
      // The variable names the device and inode of the stream, so it can be worked out only after
      // the descriptors have been redirected.
      const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
      ::setenv("JOURNAL_STREAM", stream.c_str(), 1);
    }
    if (options.uid != -1) {
      const auto id = static_cast<uid_t>(options.uid);
      // The user goes last: once that privilege is given up, the groups can no longer be changed.
      if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(125);
    }
    std::vector<char*> argv;
    std::string binary = binaryPath;
    argv.push_back(binary.data());
    // execv takes pointers to writable characters, so they point into these copies, which must
    // stay unchanged until the call.
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  RunResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const int out = ::open(outPath.c_str(), O_RDONLY);
  result.out = DrainInto(out);
  ::close(out);
  const int err = ::open(errPath.c_str(), O_RDONLY);
  result.err = DrainInto(err);
  ::close(err);
  return result;
}

DosSession::DosSession(const std::string& root, const std::string& currentDirectory) {
  std::string error;
  auto drive = HostDirectoryDrive::Open(root, &error);
  if (!drive) throw std::runtime_error(error);
  services_.MapDrive('C', std::move(drive));
  services_.SetCurrent('C', currentDirectory);
  // The callback holds this object's address, so the session must stay where it was built while
  // output can arrive.
  services_.SetOutput([this](std::string_view bytes) {
    output_.append(bytes);
    return kDosOk;
  });
  installed_ = std::make_unique<ScopedDosServices>(services_);
  // The settings are shared state outside the session, so they go back to their defaults and one
  // test does not pass its options on to the next.
  Settings() = RunSettings{};
}

}  // namespace veltramo::testing
