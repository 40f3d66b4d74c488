/*
 * Copies what the program needs from the process into a HostContext and writes the host's own text
 * to the standard streams. ProcessContext leaves the stream callbacks empty, so the two writers go
 * straight to the file descriptors. A caller that fills the callbacks in receives the text
 * instead.
 */
#include "main/process_context.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/standard_output.h"

extern char** environ;

namespace veltramo {

HostContext ProcessContext(int argc, char** argv) {
  // A closed pipe on standard output is a failed write, not the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  HostContext host;
  for (int i = 1; i < argc; ++i) host.arguments.emplace_back(argv[i]);
  std::vector<char> buffer(4096);
  // ERANGE means the path did not fit, so the buffer doubles from 4096 bytes until it does.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr && errno == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  host.workingDirectory = buffer.data();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    // The split is at the first equals sign, so "A=b=c" gives A the value "b=c"; of two entries
    // with one name, emplace keeps the first.
    if (equals != std::string::npos) host.environment.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  const auto journal = host.environment.find("JOURNAL_STREAM");
  host.standardOutputIsJournal = journal != host.environment.end() && IsJournalStream(1, journal->second);
  return host;
}

void WriteStandardError(const HostContext& host, const std::string& line) {
  const std::string text = "veltramo: " + line + "\n";
  if (host.standardError) {
    host.standardError(text);
  } else {
    [[maybe_unused]] const ssize_t ignored = ::write(2, text.data(), text.size());
  }
}

void WriteStandardOutput(const HostContext& host, const std::string& text) {
  if (host.standardOutput) {
    host.standardOutput(text);
  } else {
    [[maybe_unused]] const ssize_t ignored = ::write(1, text.data(), text.size());
  }
}

}  // namespace veltramo
