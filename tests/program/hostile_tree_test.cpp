// Whole runs over mail spools in host directories that hold what no DOS
// disk holds: links, FIFOs, device nodes, names with bytes above 7Fh or of
// 255 bytes, and mail directories replaced by links between runs. Each is
// an entry like any file; nothing outside the drive is touched.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <vector>

#include "support/compaction_runs.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

namespace fs = std::filesystem;
namespace vt = veltramo::testing;

const std::string kBanner = "VELTRAMO: KOVA Mail Directory Compact version 20120117";
const std::string kLocating = R"(* Locating mail processing directories in C:\KOVA.CTL)";
// The 30 here is the age that the test passes as its last argument, so the two have to change
// together.
const std::string kAge = "  Files older than 30 days will be erased.";

// Builds the report of one directory that is compacted to the end, with `between` placed after the
// age line. The duration is fixed at 0, so a run that reports any other number of seconds fails
// the comparison. Directories that are refused have no closing line, and their cases spell out the
// text instead.
std::vector<std::string> Compacted(const std::string& dir, const std::vector<std::string>& between = {}) {
  std::vector<std::string> lines = {"* Compacting C:\\MAIL\\" + dir, kAge};
  lines.insert(lines.end(), between.begin(), between.end());
  lines.push_back("  It took 0 second(s) to compact C:\\MAIL\\" + dir);
  return lines;
}

// Ends every line with CR LF, the last one included, because the result is compared with the
// program's output byte for byte.
std::string Output(const std::vector<std::vector<std::string>>& parts) {
  std::string text;
  for (const auto& part : parts) {
    for (const std::string& line : part) text += line + "\r\n";
  }
  return text;
}

// The date is always that of 40 days ago, so an entry expected in such a line must be dated with
// Age(..., 40).
std::string Removing(const std::string& name) {
  return "* Removing old file " + name + " (" + vt::DateDaysAgo(40) + ")";
}

// Every entry below `dir` as it stands, never following a link: "D", "F"
// with the content, "L" with the target, "P" for a FIFO, "C" for a device.
std::string Entries(const std::string& dir) {
  std::vector<std::string> lines;
  // The iterator below would open a link given as its starting directory and list the target.
  // Returning here gives the single line "L . -> ..." that ParentReplacedByALink expects.
  if (fs::is_symlink(dir)) return "L . -> " + fs::read_symlink(dir).string() + "\n";
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(dir).string();
    // symlink_status gives the type of the link itself; status would report the target's type, and
    // "not found" for a dangling link.
    const fs::file_status status = it->symlink_status();
    switch (status.type()) {
      case fs::file_type::directory: lines.push_back("D " + relative); break;
      case fs::file_type::symlink: lines.push_back("L " + relative + " -> " + fs::read_symlink(it->path()).string()); break;
      case fs::file_type::fifo: lines.push_back("P " + relative); break;
      case fs::file_type::character: lines.push_back("C " + relative); break;
      // Only what is left over is opened for reading. A FIFO must be caught by its own case above,
      // since opening one without a writer would block the test.
      default: lines.push_back("F " + relative + " <- " + vt::ReadFile(it->path().string()));
    }
  }
  // Directory iteration has no defined order. Sorting by bytes makes the text comparable and
  // groups it by type letter: "C IN/NULL.CMD" comes before "D IN", and "F IN/__T__~1.CMD" before
  // "F IN/caf...", as _ is 5Fh and c is 63h.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Dates the entry itself, a link or FIFO included, `days` days back.
void Age(const std::string& path, int days) {
  const std::time_t when = std::time(nullptr) - std::time_t{days} * 86400;
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  // Without AT_SYMLINK_NOFOLLOW the link's target would be dated instead, which changes a file
  // outside the drive and leaves the link young.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

struct TreeCase {
  std::string name;
  // Puts the odd entries below `root` (the drive), pointing into `outside` as it likes.
  std::function<void(const std::string& root, const std::string& outside)> build;
  std::string out;
  std::string mail;  // the entries below C:\MAIL afterwards, with `outside` written as "OUT:"
};

// GoogleTest prints the parameter of a failing test through this operator, so a case shows up by
// its name.
std::ostream& operator<<(std::ostream& out, const TreeCase& c) { return out << c.name; }

class HostileTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(HostileTree, IsCompactedWithoutTouchingAnythingOutsideTheDrive) {
  const TreeCase& c = GetParam();
  vt::TempDir root;
  vt::TempDir outside;
  vt::WriteFile(outside / "precious/mail.txt", "never touched");
  vt::WriteFile(root / "KOVA.CTL", "MAIL_IN C:\\MAIL\\IN\r\nMAIL_OUT C:\\MAIL\\OUT\r\n");
  vt::WriteFile(root / "MAIL/IN/A.CMD", "mail");
  vt::WriteFile(root / "MAIL/OUT/B.CMD", "outgoing");
  c.build(root.path(), outside.path());
  // GTEST_SKIP inside `build` returns only from that lambda, so the test body has to check for the
  // skip and leave by itself.
  if (IsSkipped()) return;
  // Taken after `build`, so that whatever a case sets up outside belongs to the state that must
  // survive the run.
  const std::string outsideBefore = Entries(outside.path());
  vt::RunOptions options;
  options.clock = vt::Noon();
  const vt::RunResult run = vt::RunInProcess({"--drive", "C=" + root.path(), "30"}, options);
  // Exit code 0 is expected in every case, also where the report holds a fatal error for a
  // directory.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, c.out);
  std::string mail = Entries(root / "MAIL");
  // The temporary path differs from run to run, so link targets are rewritten:
  // "<outside>/precious" becomes "OUT:/precious". Searching again from the start ends because each
  // replacement removes one occurrence.
  for (size_t at = mail.find(outside.path()); at != std::string::npos; at = mail.find(outside.path())) {
    mail.replace(at, outside.path().size(), "OUT:");
  }
  EXPECT_EQ(mail, c.mail);
  EXPECT_EQ(Entries(outside.path()), outsideBefore);
}

// The report when nothing is erased or refused. It is built from the constants above and used by
// kTrees below, and initialization follows the order of definition, so it must stay between them.
const std::string kNormal = Output({{kBanner, kLocating}, Compacted("IN"), Compacted("OUT")});
// 251 letters and the four bytes of ".cmd" make 255, the longest file name common Linux file
// systems accept.
const std::string kLong = std::string(251, 'n') + ".cmd";
const std::string kLongLock = std::string(251, 'k') + ".bsy";

const TreeCase kTrees[] = {
    {"LinkToADirectoryOutside",
     [](const std::string& root, const std::string& outside) {
       ASSERT_EQ(::symlink((outside + "/precious").c_str(), (root + "/MAIL/IN/LINK").c_str()), 0);
     },
     kNormal, "D IN\nD OUT\nF IN/A.CMD <- mail\nF OUT/B.CMD <- outgoing\nL IN/LINK -> OUT:/precious\n"},
    {"OldLinkToAFileOutside",
     [](const std::string& root, const std::string& outside) {
       ASSERT_EQ(::symlink((outside + "/precious/mail.txt").c_str(), (root + "/MAIL/IN/OLDLINK.CMD").c_str()), 0);
       // Only the link is old; its target was just written. The expected removal therefore shows
       // that the age rule goes by the link's own date, and the outside listing shows that the
       // target stays.
       Age(root + "/MAIL/IN/OLDLINK.CMD", 40);
     },
     Output({{kBanner, kLocating}, Compacted("IN", {Removing("OLDLINK.CMD")}), Compacted("OUT")}),
     "D IN\nD OUT\nF IN/A.CMD <- mail\nF OUT/B.CMD <- outgoing\n"},
    {"DanglingLink",
     [](const std::string& root, const std::string&) {
       ASSERT_EQ(::symlink("/nonexistent/mail", (root + "/MAIL/IN/GONE.CMD").c_str()), 0);
     },
     kNormal, "D IN\nD OUT\nF IN/A.CMD <- mail\nF OUT/B.CMD <- outgoing\nL IN/GONE.CMD -> /nonexistent/mail\n"},
    {"LinkToTheOtherMailDirectory",
     [](const std::string& root, const std::string&) {
       // The target is relative to MAIL/IN and so leads to MAIL/OUT. B.CMD must still be listed
       // once, under OUT, and the link text must come through unchanged.
       ASSERT_EQ(::symlink("../OUT", (root + "/MAIL/IN/OUTLINK").c_str()), 0);
     },
     kNormal, "D IN\nD OUT\nF IN/A.CMD <- mail\nF OUT/B.CMD <- outgoing\nL IN/OUTLINK -> ../OUT\n"},
    {"Fifos",
     [](const std::string& root, const std::string&) {
       ASSERT_EQ(::mkfifo((root + "/MAIL/IN/PIPE.CMD").c_str(), 0644), 0);
       // One young and one old FIFO cover both outcomes: PIPE.CMD is kept, OLDPIPE.CMD is erased
       // by age.
       ASSERT_EQ(::mkfifo((root + "/MAIL/OUT/OLDPIPE.CMD").c_str(), 0644), 0);
       Age(root + "/MAIL/OUT/OLDPIPE.CMD", 40);
     },
     Output({{kBanner, kLocating}, Compacted("IN"), Compacted("OUT", {Removing("OLDPIPE.CMD")})}),
     "D IN\nD OUT\nF IN/A.CMD <- mail\nF OUT/B.CMD <- outgoing\nP IN/PIPE.CMD\n"},
    {"DeviceNodes",
     [](const std::string& root, const std::string&) {
       // Making a device node usually needs privileges, so a failure here skips the case. Once the
       // first node exists, a failure of the second is a real error.
       if (::mknod((root + "/MAIL/IN/NULL.CMD").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
         GTEST_SKIP() << "device nodes cannot be made here";
       }
       ASSERT_EQ(::mknod((root + "/MAIL/OUT/OLDNULL.CMD").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
       Age(root + "/MAIL/OUT/OLDNULL.CMD", 40);
     },
     Output({{kBanner, kLocating}, Compacted("IN"), Compacted("OUT", {Removing("OLDNULL.CMD")})}),
     "C IN/NULL.CMD\nD IN\nD OUT\nF IN/A.CMD <- mail\nF OUT/B.CMD <- outgoing\n"},
    {"NamesWithBytesAbove7F",
     [](const std::string& root, const std::string&) {
       vt::WriteFile(root + "/MAIL/IN/caf\xe9.cmd", "latin-1");
       // The lock is renamed to a short name in which each byte above 7Fh counts as one character:
       // C3 A9 t C3 A9 becomes __T__, giving __T__~1.CMD. The file above is no lock and keeps its
       // host name.
       vt::WriteFile(root + "/MAIL/IN/\xc3\xa9t\xc3\xa9.bsy", "utf-8 lock");
     },
     kNormal,
     "D IN\nD OUT\nF IN/A.CMD <- mail\nF IN/__T__~1.CMD <- utf-8 lock\nF IN/caf\xe9.cmd <- latin-1\n"
     "F OUT/B.CMD <- outgoing\n"},
    {"NamesOf255Bytes",
     [](const std::string& root, const std::string&) {
       vt::WriteFile(root + "/MAIL/IN/" + kLong, "long");
       // Unlocking gives this file the short name KKKKKK~1.CMD, six letters and a number, while
       // the equally long kLong, which is no lock, keeps all its 255 bytes.
       vt::WriteFile(root + "/MAIL/IN/" + kLongLock, "long lock");
     },
     kNormal,
     "D IN\nD OUT\nF IN/A.CMD <- mail\nF IN/KKKKKK~1.CMD <- long lock\nF IN/" + kLong +
         " <- long\nF OUT/B.CMD <- outgoing\n"},
    // Between runs, a mail directory or its temporary one became a link.
    {"MailDirectoryReplacedByALink",
     [](const std::string& root, const std::string& outside) {
       // symlink fails on an existing name, so the directory goes first, and A.CMD with it. That
       // is why the expected listing has no A.CMD.
       fs::remove_all(root + "/MAIL/IN");
       ASSERT_EQ(::symlink((outside + "/precious").c_str(), (root + "/MAIL/IN").c_str()), 0);
     },
     Output({{kBanner, kLocating, R"(* Compacting C:\MAIL\IN)", kAge, R"(* C:\MAIL\IN is a file, not a directory.)"},
             Compacted("OUT")}),
     "D OUT\nF OUT/B.CMD <- outgoing\nL IN -> OUT:/precious\n"},
    {"LeftoverReplacedByALink",
     [](const std::string& root, const std::string& outside) {
       // IN.BAK is the name the run uses for the temporary directory of IN. With a link in its
       // place IN is left as it was, A.CMD included, and OUT is still compacted.
       ASSERT_EQ(::symlink((outside + "/precious").c_str(), (root + "/MAIL/IN.BAK").c_str()), 0);
     },
     Output({{kBanner, kLocating, R"(* Compacting C:\MAIL\IN)", kAge,
              R"(* Unable to remove old temporary directory (C:\MAIL\IN.BAK))"},
             Compacted("OUT")}),
     "D IN\nD OUT\nF IN/A.CMD <- mail\nF OUT/B.CMD <- outgoing\nL IN.BAK -> OUT:/precious\n"},
    {"ParentReplacedByALink",
     [](const std::string& root, const std::string& outside) {
       fs::remove_all(root + "/MAIL");
       // `outside` has neither IN nor OUT, so both directories fail. The unchanged outside listing
       // also shows that neither was created through the link.
       ASSERT_EQ(::symlink(outside.c_str(), (root + "/MAIL").c_str()), 0);
     },
     Output({{kBanner, kLocating, R"(* Compacting C:\MAIL\IN)", kAge,
              R"(* Fatal error: Source directory (C:\MAIL\IN) does not exist after creation)",
              R"(* Compacting C:\MAIL\OUT)", kAge,
              R"(* Fatal error: Source directory (C:\MAIL\OUT) does not exist after creation)"}}),
     "L . -> OUT:\n"},
};

// The case name becomes part of the test name, so it must be unique and consist of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Trees, HostileTree, ::testing::ValuesIn(kTrees),
                         [](const ::testing::TestParamInfo<TreeCase>& param) { return param.param.name; });

}  // namespace
}  // namespace veltramo
