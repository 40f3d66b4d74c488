// Standard output: written in large pieces with the same bytes as line by
// line, and a reader that goes away never stops a compaction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/run_program.h"
#include "support/compaction_runs.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

namespace vt = veltramo::testing;

// A host folder whose C:\MAIL\IN holds `count` mail files.
void MakeSpool(const vt::TempDir& root, int count) {
  vt::WriteFile(root / "KOVA.CTL", "MAIL_IN C:\\MAIL\\IN\r\n");
  for (int i = 0; i < count; ++i) vt::WriteFile(root / (std::string("MAIL/IN/") + std::to_string(10000000 + i) + ".CMD"), "mail");
}

// The sorted listing a compacted spool of `count` files shows.
std::string CompactedTree(int count) {
  std::vector<std::string> lines = {"IN/"};
  for (int i = 0; i < count; ++i) lines.push_back(std::string("IN/") + std::to_string(10000000 + i) + ".CMD <- mail");
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The report with the seconds of its timing lines taken out: two runs may
// differ by a second there, nowhere else.
std::string WithoutTimes(std::string text) {
  for (size_t at = text.find("  It took "); at != std::string::npos; at = text.find("  It took ", at + 1)) {
    text.erase(at + 10, text.find(' ', at + 10) - (at + 10));
  }
  return text;
}

TEST(StandardOutput, TheProcessWritesTheSameBytesAsTheRunProducesLineByLine) {
  vt::TempDir inProcess;
  vt::TempDir child;
  // Subdirectories small enough to be rebuilt entry by entry: a report of several pieces.
  for (const vt::TempDir* root : {&inProcess, &child}) {
    MakeSpool(*root, 0);
    for (int i = 0; i < 1800; ++i) {
      vt::WriteFile(*root / (std::string("MAIL/IN/SUB") + std::to_string(i / 60) + "/" + std::to_string(10000000 + i) + ".CMD"), "");
    }
  }
  const vt::RunResult expected = vt::RunInProcess({"--drive", "C=" + inProcess.path(), "/v"});
  const vt::RunResult run = vt::RunBinary({"--drive", "C=" + child.path(), "/v"}, child.path());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_GT(expected.out.size(), 96u * 1024);  // more than one piece
  EXPECT_EQ(WithoutTimes(run.out), WithoutTimes(expected.out));
}

TEST(StandardOutput, LinesEndInLineFeedOnlyWhenStandardOutputIsTheJournal) {
  const struct {
    vt::ChildJournal journal;
    bool lineFeedOnly;
  } cases[] = {
      {vt::ChildJournal::kNone, false},
      {vt::ChildJournal::kStandardOutput, true},
      {vt::ChildJournal::kStandardError, false},  // only standard error goes to the journal
  };
  for (const auto& c : cases) {
    vt::TempDir root;
    MakeSpool(root, 3);
    vt::SetModifiedDaysAgo(root / "MAIL/IN/10000001.CMD", 40);
    vt::TempDir reference;
    MakeSpool(reference, 3);
    vt::SetModifiedDaysAgo(reference / "MAIL/IN/10000001.CMD", 40);
    const vt::RunResult dos = vt::RunInProcess({"--drive", "C=" + reference.path(), "30", "/v"});
    ASSERT_NE(dos.out.find("\r\n"), std::string::npos);
    std::string lineFeedLines;
    for (char byte : dos.out) if (byte != '\r') lineFeedLines += byte;
    vt::ChildOptions child;
    child.journal = c.journal;
    const vt::RunResult run = vt::RunBinary({"--drive", "C=" + root.path(), "30", "/v"}, root.path(), child);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(WithoutTimes(run.out), WithoutTimes(c.lineFeedOnly ? lineFeedLines : dos.out))
        << static_cast<int>(c.journal);
  }
}

TEST(StandardOutput, AReaderThatHasGoneIsReportedOnceAndTheRunCompletes) {
  const struct {
    vt::ChildOutput output;
    std::string why;
  } cases[] = {{vt::ChildOutput::kClosedPipe, "Broken pipe"}, {vt::ChildOutput::kClosed, "Bad file descriptor"}};
  for (const auto& c : cases) {
    vt::TempDir root;
    MakeSpool(root, 300);
    const vt::RunResult run = vt::RunBinary({"--drive", "C=" + root.path(), "30", "/v"}, root.path(), {c.output});
    EXPECT_EQ(run.exitCode, 0) << c.why;
    EXPECT_EQ(run.err, "veltramo: standard output: " + c.why + "; the report stops here, the run goes on\n");
    EXPECT_EQ(vt::TreeOf(root / "MAIL"), CompactedTree(300)) << c.why;
  }
}

TEST(StandardOutput, AWriteThatFailsMidRunStopsOnlyTheReport) {
  vt::TempDir root;
  MakeSpool(root, 300);
  int writes = 0;
  std::string out;
  std::string err;
  HostContext host;
  host.arguments = {"--drive", "C=" + root.path(), "30", "/v"};
  host.workingDirectory = root.path();
  host.standardOutput = [&](std::string_view bytes) {
    if (++writes > 3) return kDosWriteFault;
    out.append(bytes);
    return kDosOk;
  };
  host.standardError = [&](std::string_view bytes) { err.append(bytes); };
  EXPECT_EQ(RunProgram(host), 0);
  EXPECT_EQ(writes, 4) << "nothing is written after the failure";
  EXPECT_EQ(err, "veltramo: standard output: DOS error 29; the report stops here, the run goes on\n");
  EXPECT_EQ(vt::TreeOf(root / "MAIL"), CompactedTree(300));
}

}  // namespace
}  // namespace veltramo
