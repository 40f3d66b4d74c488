// Runs one command and prints what it cost, as one line of key=value pairs:
//   wall_ms rchar wchar syscr syscw read_bytes write_bytes maxrss_kb status
// The I/O counters come from /proc/<pid>/io, read while the process stops at
// its exit (ptrace with PTRACE_O_TRACEEXIT): after that the file is gone.
// They include every child the process waited for, so a shell script is
// charged for the commands it ran. maxrss_kb is ru_maxrss from wait4, the
// larger of the process's own peak and that of its waited-for children.
//
//   measure [-o FILE] [-q] -- COMMAND [ARG]...
//     -o FILE  append the line to FILE instead of standard error
//     -q       send the command's standard output to /dev/null

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::map<std::string, unsigned long long> ReadIo(pid_t pid) {
  std::map<std::string, unsigned long long> io;
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  unsigned long long value = 0;
  while (in >> key >> value) {
    if (!key.empty() && key.back() == ':') key.pop_back();
    io[key] = value;
  }
  return io;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "measure: %s: %s\n", what, std::strerror(errno));
  std::exit(125);
}

}  // namespace

int main(int argc, char** argv) {
  const char* outPath = nullptr;
  bool quiet = false;
  int first = 1;
  for (; first < argc; ++first) {
    const std::string arg = argv[first];
    if (arg == "--") {
      ++first;
      break;
    }
    if (arg == "-o" && first + 1 < argc) {
      outPath = argv[++first];
    } else if (arg == "-q") {
      quiet = true;
    } else {
      break;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: measure [-o FILE] [-q] -- COMMAND [ARG]...\n");
    return 125;
  }

  const double start = NowMs();
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    if (quiet) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 1);
    }
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    raise(SIGSTOP);
    execvp(argv[first], argv + first);
    std::fprintf(stderr, "measure: %s: %s\n", argv[first], std::strerror(errno));
    _exit(127);
  }

  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) Fail("waitpid");
  if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL)) != 0) {
    Fail("PTRACE_SETOPTIONS");
  }
  if (ptrace(PTRACE_CONT, pid, nullptr, nullptr) != 0) Fail("PTRACE_CONT");

  std::map<std::string, unsigned long long> io;
  double end = 0;
  rusage usage{};
  for (;;) {
    if (wait4(pid, &status, 0, &usage) != pid) {
      if (errno == EINTR) continue;
      Fail("wait4");
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    int deliver = WSTOPSIG(status);
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      end = NowMs();
      io = ReadIo(pid);
      deliver = 0;
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
      deliver = 0;  // every execve stops here, a script's interpreter's too
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  if (end == 0) end = NowMs();

  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ostringstream line;
  line.setf(std::ios::fixed);
  line.precision(3);
  line << "wall_ms=" << (end - start) << " rchar=" << io["rchar"] << " wchar=" << io["wchar"]
       << " syscr=" << io["syscr"] << " syscw=" << io["syscw"] << " read_bytes=" << io["read_bytes"]
       << " write_bytes=" << io["write_bytes"] << " maxrss_kb=" << usage.ru_maxrss << " status=" << code << "\n";
  if (outPath != nullptr) {
    std::ofstream out(outPath, std::ios::app);
    out << line.str();
  } else {
    std::fputs(line.str().c_str(), stderr);
  }
  return code;
}
