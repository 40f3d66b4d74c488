// Whole runs on host folders that belong to another user than the one who
// runs the program: every directory made anew in place of one moved aside is
// the one it replaces, by host name, owner, group, mode, DOS attributes and
// access-control list. Unprivileged, the run keeps what it can and says
// which directory kept a different owner.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/compaction_runs.h"
#include "support/fat_images.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

namespace fs = std::filesystem;
namespace vt = veltramo::testing;

// An extended attribute in hex, "-" when there is none.
std::string Attribute(const std::string& path, const char* name) {
  std::vector<char> value(4096);
  const ssize_t length = ::lgetxattr(path.c_str(), name, value.data(), value.size());
  if (length < 0) return "-";
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (ssize_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(value[static_cast<size_t>(i)]);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// One sorted line per entry below `root`: host path, owner, group, mode
// (set-group-ID included), user.DOSATTRIB and both access-control lists.
std::string Identities(const std::string& root) {
  std::vector<std::string> lines;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string path = item.path().string();
    struct stat st{};
    ::lstat(path.c_str(), &st);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    lines.push_back(fs::relative(item.path(), root).string() + (S_ISDIR(st.st_mode) ? "/ " : " ") +
                    std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " + mode + " dos=" +
                    Attribute(path, "user.DOSATTRIB") + " acl=" + Attribute(path, "system.posix_acl_access") +
                    " default=" + Attribute(path, "system.posix_acl_default"));
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

void Own(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
  ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

bool RequireRoot() {
  if (::geteuid() == 0) return true;
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string(ci) == "true") {
    ADD_FAILURE() << "these runs need root to give the spool to other users";
  } else {
    std::cout << "[ skipped  ] not root: the spool cannot be given to other users\n";
  }
  return false;
}

// C:\KOVA\MAIL\IN is the host folder kova/mail/in (lower case) with the
// subdirectories hold and "Long Directory Name"; C:\KOVA\MAIL\OUTGOI~1 is
// "Outgoing Mail". Everything belongs to other users, the mail directory
// to 2000:2000 with mode 2770; each file is 60 days old or new.
void BuildSpool(const vt::TempDir& root) {
  vt::WriteFile(root / "KOVA.CTL", "MAIL_IN C:\\KOVA\\MAIL\\IN\r\nMAIL_OUT C:\\KOVA\\MAIL\\OUTGOI~1\r\n");
  const std::string mail = root / "kova/mail";
  const struct {
    std::string dir;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    std::string dosAttrib;
  } dirs[] = {
      {"in", 2000, 2000, 02770, "0x10"},
      {"in/hold", 2000, 2001, 02750, "0x12"},
      {"in/Long Directory Name", 2002, 2000, 0770, "0x16"},
      {"Outgoing Mail", 2003, 2003, 02770, ""},
  };
  for (const auto& d : dirs) {
    const std::string path = mail + "/" + d.dir;
    vt::MakeDirs(path);
    for (const std::string file : {"00000001.CMD", "00000002.CMD"}) {
      vt::WriteFile(path + "/" + file, d.dir);
      vt::SetModifiedDaysAgo(path + "/" + file, file == "00000002.CMD" ? 60 : 0);
      Own(path + "/" + file, d.uid, d.gid, 0660);
    }
  }
  // Modes and owners from the top down, once every file is in place.
  for (const auto& d : dirs) {
    const std::string path = mail + "/" + d.dir;
    Own(path, d.uid, d.gid, d.mode);
    if (!d.dosAttrib.empty()) vt::SetDosAttributes(path, d.dosAttrib);
  }
}

std::string WithoutOldMail(const std::string& identities) {
  std::string kept;
  size_t start = 0;
  while (start < identities.size()) {
    const size_t end = identities.find('\n', start);
    const std::string line = identities.substr(start, end - start + 1);
    if (line.find("00000002.CMD ") == std::string::npos) kept += line;
    start = end + 1;
  }
  return kept;
}

TEST(DirectoryIdentityRun, RunAsRootEveryRebuiltDirectoryIsTheOneItReplaces) {
  if (!RequireRoot()) return;
  vt::TempDir root;
  BuildSpool(root);
  const std::string mail = root / "kova/mail";
  // An access-control list where the host file system has them: a named
  // user and, on the mail directory, a default list for new mail.
  std::string output;
  const int acl = vt::RunShell("setfacl -m u:2010:rwx,g:2011:rx '" + mail + "/in' '" + mail + "/in/hold' && " +
                                   "setfacl -d -m u:2010:rwx '" + mail + "/in'",
                               &output);
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string(ci) == "true") {
    ASSERT_EQ(acl, 0) << "setfacl: " << output;
  }
  // A default list on the parent, which a plain new directory would inherit.
  vt::RunShell("setfacl -d -m u:2012:rx '" + mail + "'", &output);
  const std::string before = Identities(mail);
  if (acl == 0) {
    ASSERT_NE(before.find("in/ 2000:2000 2770 dos=30783130 acl=0"), std::string::npos) << before;
  }

  vt::RunOptions options;
  options.clock = vt::Noon();
  const vt::RunResult run = vt::RunInProcess({"--drive", "C=" + root.path(), "30"}, options);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find(R"(  It took 0 second(s) to compact C:\KOVA\MAIL\IN)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(R"(  It took 0 second(s) to compact C:\KOVA\MAIL\OUTGOI~1)"), std::string::npos)
      << run.out;
  // The old mail is gone; everything else is as it was, names included.
  EXPECT_EQ(Identities(mail), WithoutOldMail(before));
  EXPECT_NE(before, WithoutOldMail(before));
}

// A run stopped after it moved the mail directory aside leaves only the
// temporary directory: the next run makes the mail directory anew in its
// place, with its owner, group, mode and attributes (the host name it had
// before is not known to a new run: the DOS name is used).
TEST(DirectoryIdentityRun, RunAsRootTheMailDirectoryOfALeftoverIsMadeAnewLikeIt) {
  if (!RequireRoot()) return;
  vt::TempDir root;
  vt::WriteFile(root / "KOVA.CTL", "MAIL_IN C:\\MAIL\\IN\r\n");
  const std::string leftover = root / "mail/IN.BAK";
  vt::WriteFile(leftover + "/00000001.CMD", "mail");
  Own(leftover + "/00000001.CMD", 2000, 2000, 0660);
  Own(leftover, 2000, 2000, 02770);
  vt::SetDosAttributes(leftover, "0x12");
  const std::string before = Identities(root / "mail");
  vt::RunOptions options;
  options.clock = vt::Noon();
  const vt::RunResult run = vt::RunInProcess({"--drive", "C=" + root.path()}, options);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.err, "");
  std::string expected = before;
  for (size_t at = 0; (at = expected.find("IN.BAK", at)) != std::string::npos;) expected.replace(at, 6, "IN");
  EXPECT_EQ(Identities(root / "mail"), expected) << run.out;
}

// Run by an ordinary user (3000) who belongs to the spool's group but does
// not own it: the owner cannot be given, the group, mode and attributes
// can, and the mail is compacted all the same.
TEST(DirectoryIdentityRun, RunUnprivilegedTheOwnerThatCannotBeGivenIsReported) {
  if (!RequireRoot()) return;
  vt::TempDir root;
  BuildSpool(root);
  const std::string mail = root / "kova/mail";
  // The user may rename in C:\KOVA\MAIL and work in the group's directories.
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  Own(root / "kova", 3000, 3000, 0755);
  Own(mail, 3000, 3000, 0755);
  Own(root / "KOVA.CTL", 3000, 3000, 0644);
  for (const std::string dir : {"in", "in/hold", "in/Long Directory Name", "Outgoing Mail"}) {
    const std::string path = mail + "/" + dir;
    Own(path, 2000, 3000, dir == "in/hold" ? 02770 : 02775);
    for (const std::string file : {"00000001.CMD", "00000002.CMD"}) Own(path + "/" + file, 2000, 3000, 0660);
  }
  const std::string before = Identities(mail);
  std::string output;
  vt::TempDir scratch;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0777), 0);
  const auto runAsUser = [&](const std::string& options) {
    return vt::RunShell("{ cd '" + root.path() + "' && setpriv --reuid=3000 --regid=3000 --clear-groups '" +
                            vt::BinaryForAnyUser() + "' " + options + "--drive 'C=" + root.path() + "' 30 >'" +
                            scratch / "out" + "' 2>'" + scratch / "err" + "'; }",
                        &output);
  };
  // A dry run names the same directories as the real run, and changes nothing.
  EXPECT_EQ(runAsUser("--dry-run "), 0) << output;
  const std::string dryOut = vt::ReadFile(scratch / "out");
  const std::string dryErr = vt::ReadFile(scratch / "err");
  EXPECT_EQ(Identities(mail), before);
  const int status = runAsUser("");
  const std::string out = vt::ReadFile(scratch / "out");
  EXPECT_EQ(status, 0) << output << out;
  const std::string err = vt::ReadFile(scratch / "err");
  EXPECT_EQ(dryErr, err);
  EXPECT_EQ(dryOut, out);
  auto line = [&](const std::string& dos, const std::string& host) {
    return "veltramo: C:\\KOVA\\MAIL\\" + dos + ": the directory made anew (" + mail + "/" + host +
           ") belongs to 3000:3000, the one it replaces to 2000:3000 (no permission to give that owner)\n";
  };
  // One line for each directory, the subdirectories in host order.
  size_t lines = 0;
  for (const std::string& expected : {line("IN", "in"), line("IN\\HOLD", "in/hold"),
                                      line("IN\\LONGDI~1", "in/Long Directory Name"),
                                      line("OUTGOI~1", "Outgoing Mail")}) {
    EXPECT_NE(err.find(expected), std::string::npos) << expected << "\nin\n" << err;
    lines += expected.size();
  }
  EXPECT_EQ(err.size(), lines) << err;
  EXPECT_NE(out.find(R"(  It took 0 second(s) to compact C:\KOVA\MAIL\IN)"), std::string::npos) << out;
  // The directories are the user's now; names, groups, modes and DOS
  // attributes are as they were, and only the old mail is gone.
  std::string expected = WithoutOldMail(before);
  for (size_t at = 0; (at = expected.find("/ 2000:3000", at)) != std::string::npos;) {
    expected.replace(at, 11, "/ 3000:3000");
  }
  EXPECT_EQ(Identities(mail), expected);
}

}  // namespace
}  // namespace veltramo
