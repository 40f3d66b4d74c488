// Runs that cannot finish their work say so: mail that stays in a temporary
// directory, where the server never looks, and a full host disk that keeps a
// mail directory from being made anew end with a line on standard error and
// a nonzero exit code, on every run until the cause is gone.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "drives/host_directory_drive.h"
#include "drives/host_fault.h"
#include "support/compaction_runs.h"
#include "support/fat_images.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

namespace vt = veltramo::testing;

const std::string kLeftBehind =
    "veltramo: mail is left in C:\\MAIL\\IN.BAK, where the server does not look; the report says why. Once that "
    "is dealt with, run again: it hands the rest back.\n";
const std::string kStranded = vt::Lines({"* Unable to move C:\\MAIL\\IN.BAK\\00000001.CMD",
                                         "* Unable to remove old temporary directory (C:\\MAIL\\IN.BAK)"});

// A leftover of an interrupted run holds a mail file whose name the server
// has used again in the mail directory meanwhile: neither is replaced.
TEST(LeftBehind, MailThatCannotBeHandedBackEndsTheRunWithCodeFour) {
  vt::TempDir root;
  vt::WriteFile(root / "KOVA.CTL", "MAIL_IN C:\\MAIL\\IN\r\n");
  vt::WriteFile(root / "MAIL/IN/00000001.CMD", "newer");
  vt::WriteFile(root / "MAIL/IN.BAK/00000001.CMD", "older");
  vt::WriteFile(root / "MAIL/IN.BAK/00000002.CMD", "handed back");
  vt::RunOptions options;
  options.clock = vt::Noon();
  for (int run = 1; run <= 2; ++run) {
    const vt::RunResult stranded = vt::RunInProcess({"--drive", "C=" + root.path(), "30"}, options);
    EXPECT_EQ(stranded.exitCode, 4) << run;
    EXPECT_TRUE(stranded.out.ends_with(kStranded)) << stranded.out;
    EXPECT_EQ(stranded.err, kLeftBehind);
  }
  EXPECT_EQ(vt::ReadFile(root / "MAIL/IN.BAK/00000001.CMD"), "older");
  EXPECT_EQ(vt::ReadFile(root / "MAIL/IN/00000002.CMD"), "handed back");
  vt::WriteFile(root / "MAIL/IN.BAK/00000001.CMD", "");
  ASSERT_EQ(std::rename((root / "MAIL/IN.BAK/00000001.CMD").c_str(), (root / "MAIL/IN/00000009.CMD").c_str()), 0);
  const vt::RunResult dealtWith = vt::RunInProcess({"--drive", "C=" + root.path(), "30"}, options);
  EXPECT_EQ(dealtWith.exitCode, 0);
  EXPECT_EQ(dealtWith.err, "");
  EXPECT_FALSE(vt::Exists(root / "MAIL/IN.BAK"));
}

TEST(LeftBehind, OnAnImageTooMailThatCannotBeHandedBackEndsTheRunWithCodeFour) {
  VELTRAMO_REQUIRE_FAT_TOOLS();
  vt::TempDir scratch;
  vt::FatImage image(scratch / "c.img", vt::ImageLayout{.fatBits = 16, .kilobytes = 8192});
  image.AddFile("KOVA.CTL", "MAIL_IN C:\\MAIL\\IN\r\n");
  image.MakeDirectory("MAIL");
  image.MakeDirectory("MAIL/IN");
  image.MakeDirectory("MAIL/IN.BAK");
  image.AddFile("MAIL/IN/00000001.CMD", "newer");
  image.AddFile("MAIL/IN.BAK/00000001.CMD", "older");
  FatImageOptions options;
  options.clock = vt::Noon();
  for (int run = 1; run <= 2; ++run) {
    const vt::RunResult stranded = vt::RunOnImage(image.path(), {"30"}, options);
    EXPECT_EQ(stranded.exitCode, 4) << run;
    EXPECT_TRUE(stranded.out.ends_with(kStranded)) << stranded.out;
    EXPECT_EQ(stranded.err, kLeftBehind);
  }
  bool clean = false;
  const std::string report = image.Check(&clean);
  EXPECT_TRUE(clean) << report;
}

// The mail directory moved aside, a full host disk refuses the new one: the
// mail goes back under its own name, and the run says it did not compact.
TEST(LeftBehind, AFullHostDiskThatKeepsTheMailDirectoryFromBeingMadeEndsTheRunWithCodeThree) {
  vt::TempDir root;
  vt::WriteFile(root / "KOVA.CTL", "MAIL_IN C:\\MAIL\\IN\r\n");
  vt::WriteFile(root / "MAIL/IN/00000001.CMD", "mail");
  const std::string before = vt::DescribeTree(root.path());
  vt::RunOptions options;
  options.clock = vt::Noon();
  std::string error;
  options.configure = [&](DosServices& services) {
    // The first write moves the directory aside, the second makes it anew.
    HostFault full = [](HostCall call, uint64_t number) { return call == HostCall::kWrite && number == 2 ? ENOSPC : 0; };
    std::unique_ptr<Drive> drive = HostDirectoryDrive::Open(root.path(), &error, full);
    if (drive) services.MapDrive('C', std::move(drive));
  };
  const vt::RunResult run = vt::RunInProcess({"30"}, options);
  ASSERT_EQ(error, "");
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_TRUE(run.out.ends_with(vt::Lines({"* Unable to create destination path C:\\MAIL\\IN"}))) << run.out;
  EXPECT_EQ(run.err, "veltramo: drive C: the host disk is full (No space left on device); what could not be rebuilt "
                     "was left as it was. Make room and run again: it completes the work.\n");
  EXPECT_EQ(vt::DescribeTree(root.path()), before);
}

}  // namespace
}  // namespace veltramo
