// Helpers for the tests: temporary host trees, whole-program runs in-process
// or as a child process, and an installed DosServices over a host directory.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_services.h"

namespace veltramo::testing {

// The lines, each followed by CR LF.
std::string Lines(std::initializer_list<std::string> lines);

class TempDir {
 public:
  TempDir();
  // Below `base` instead of the system's temporary directory.
  explicit TempDir(const std::string& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);  // parents created
std::string ReadFile(const std::string& path);
void MakeDirs(const std::string& path);
bool Exists(const std::string& path);  // without following a final link
// Last-write time at local noon `days` days before today.
void SetModifiedDaysAgo(const std::string& path, int days);
// The user.DOSATTRIB text ("0x22") that DOS emulators store.
void SetDosAttributes(const std::string& path, const std::string& value);
void SetReadOnly(const std::string& path);
// One sorted line per entry below root: "D path" or "F path size", for tree comparisons.
std::string DescribeTree(const std::string& root);
// The MM/DD/YYYY text of the local date `days` days before today.
std::string DateDaysAgo(int days);

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string workingDirectory;  // empty: a fresh empty directory
  std::map<std::string, std::string> environment;
  DosServices::Clock clock;
  std::function<void(DosServices&)> configure;
};

// The whole program in this process.
RunResult RunInProcess(const std::vector<std::string>& arguments, const RunOptions& options = {});
// The whole program twice with `arguments`: first with --dry-run, which must
// leave `state()` as it was and print exactly what the real run then prints
// (standard output, standard error, exit code). The real run's result.
RunResult RunDryThenReal(std::vector<std::string> arguments, const RunOptions& options,
                         const std::function<std::string()>& state);
// Where the child's standard output goes: a file that `out` gets, a pipe
// whose reader has already gone, or nowhere (descriptor 1 closed).
enum class ChildOutput { kFile, kClosedPipe, kClosed };

// What the child's JOURNAL_STREAM names: nothing (unset), its standard
// output (as when systemd sends it to the journal), or its standard error
// (a service whose output alone goes to a file).
enum class ChildJournal { kNone, kStandardOutput, kStandardError };

struct ChildOptions {
  ChildOutput output = ChildOutput::kFile;
  int uid = -1;  // not -1: the child runs as this user and group, without other groups
  ChildJournal journal = ChildJournal::kNone;
};

// A copy of the built binary that any user may run: the build folder may lie
// where only its owner can reach (a home folder), and some tests run the
// program as another user. Made once per test process, removed at its exit.
const std::string& BinaryForAnyUser();

// The built binary as a child process, in `workingDirectory`.
RunResult RunBinary(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                    const ChildOptions& child = {});

// A DosServices with C: on a host directory, installed while this lives;
// standard output is captured.
class DosSession {
 public:
  explicit DosSession(const std::string& root, const std::string& currentDirectory = "C:\\");
  DosServices& services() { return services_; }
  std::string& output() { return output_; }

 private:
  std::string output_;
  DosServices services_;
  std::unique_ptr<ScopedDosServices> installed_;
};

}  // namespace veltramo::testing
