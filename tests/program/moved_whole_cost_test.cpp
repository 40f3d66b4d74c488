// A host mail directory above the entry limit is moved back whole: counted
// up to the limit and then left alone. Its size must not show in the host
// calls of the run, and nothing in it is erased, however old.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include "drives/host_fault.h"
#include "support/spool_drive.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

namespace vt = veltramo::testing;

// Three clusters' worth of entries of a host C: (2,016 each).
constexpr int kEntryLimit = 6048;

// MAIL\IN of a few mails, MAIL\OUT of `outMails`, every one old enough to erase.
std::unique_ptr<vt::HostSpool> SpoolWith(int outMails) {
  return std::make_unique<vt::HostSpool>([outMails](const std::string& root) {
    vt::WriteFile(root + "/KOVA.CTL", "MAIL_IN C:\\MAIL\\IN\r\nMAIL_OUT C:\\MAIL\\OUT\r\n");
    for (int i = 0; i < 5; ++i) {
      const std::string path = root + "/MAIL/IN/" + std::to_string(10000000 + i) + ".CMD";
      vt::WriteFile(path, "mail");
      vt::SetModifiedDaysAgo(path, 1);
    }
    for (int i = 0; i < outMails; ++i) {
      const std::string path = root + "/MAIL/OUT/" + std::to_string(20000000 + i) + ".CMD";
      vt::WriteFile(path, "");
      vt::SetModifiedDaysAgo(path, 40);
    }
  });
}

struct Measured {
  vt::RunResult result;
  uint64_t reads = 0;
  size_t outLeft = 0;
};

Measured RunCounting(int outMails) {
  const std::unique_ptr<vt::HostSpool> spool = SpoolWith(outMails);
  spool->Restore();
  auto reads = std::make_shared<uint64_t>(0);
  Measured measured;
  measured.result = spool->Run({.hostFault = [reads](HostCall call, uint64_t) {
                                  if (call == HostCall::kRead) ++*reads;
                                  return 0;
                                }})
                        .result;
  measured.reads = *reads;
  const std::filesystem::directory_iterator out(spool->root() + "/MAIL/OUT");
  measured.outLeft = static_cast<size_t>(std::distance(begin(out), end(out)));
  return measured;
}

TEST(MovedWholeCost, ADirectoryMovedWholeCostsTheSameHostReadsAtTwiceItsSize) {
  const Measured once = RunCounting(kEntryLimit + 100);
  const Measured twice = RunCounting(2 * (kEntryLimit + 100));
  for (const Measured* run : {&once, &twice}) {
    ASSERT_EQ(run->result.exitCode, 0) << run->result.out << run->result.err;
    EXPECT_NE(run->result.err.find("C:\\MAIL\\OUT was moved back whole"), std::string::npos) << run->result.err;
    EXPECT_EQ(run->result.out.find("Removing old file 2"), std::string::npos) << run->result.out;
  }
  EXPECT_EQ(once.outLeft, static_cast<size_t>(kEntryLimit + 100));
  EXPECT_EQ(twice.outLeft, static_cast<size_t>(2 * (kEntryLimit + 100)));
  // Described entry by entry, the larger would cost thousands of reads more.
  EXPECT_EQ(twice.reads, once.reads);
}

}  // namespace
}  // namespace veltramo
