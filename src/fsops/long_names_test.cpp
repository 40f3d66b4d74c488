// The long-name probes and the removal of an emptied directory by either service.
#include "fsops/long_names.h"

#include <gtest/gtest.h>

#include "support/fsops_fixture.h"

namespace veltramo {
namespace {

using testing::Dir;
using testing::DosTree;
using testing::File;
using testing::FsopsDrive;

// Must equal kDriverSignature in long_names.cpp, which is private to that file; with another CX
// the version word is ignored.
constexpr uint16_t kAnswered = 0xB2D2;

TEST(LongNameDriverVersion, ReadsTheVersionWordAsDigitsAndRoundsHalfToEven) {
  // Traced through the code, 0150h becomes "1.50" and rounds to 2, 0250h becomes "2.50" and also
  // rounds to 2, and 9999h becomes "99.99" and rounds to 100. 0A50h becomes "A.50", which is cut
  // to nothing and reads as 0.
  const struct {
    uint16_t cx;
    uint16_t ax;
    int16_t expected;
  } cases[] = {
      {kAnswered, 0x0140, 1}, {kAnswered, 0x0032, 0},  {kAnswered, 0x0050, 0},  {kAnswered, 0x0051, 1},
      {kAnswered, 0x0150, 2}, {kAnswered, 0x0250, 2},  {kAnswered, 0x1005, 10}, {kAnswered, 0x0349, 3},
      {kAnswered, 0x9999, 100}, {kAnswered, 0x0000, 0}, {kAnswered, 0x0009, 0}, {kAnswered, 0x0100, 1},
      // A digit A to F ends the number: no exponent is read from "1.E5".
      {kAnswered, 0x01E5, 1}, {kAnswered, 0x0A50, 0},  {kAnswered, 0x1A50, 1},  {kAnswered, 0x02F0, 2},
      // Nobody answered, whatever AX holds.
      {0x0000, 0x0140, 0}, {0xB2D3, 0x0250, 0}, {0x30DB, 0x1005, 0},
  };
  for (const auto& c : cases) {
    FsopsDrive dos(testing::HostDirectoryFactory(), {});
    dos.services().SetLongNameProbe({c.cx, c.ax});
    EXPECT_EQ(LongNameDriverVersion(), c.expected) << std::hex << c.cx << " " << c.ax;
  }
}

TEST(LongNamesAvailable, WindowsFourOrADriverThatCountsAsPresent) {
  // A driver counts only when its rounded version is not 0: 0050h is 0.50 and gives 0, 0051h is
  // 0.51 and gives 1. The Windows reply must be exactly 4, so 5 does not count.
  const struct {
    uint8_t windows;
    LongNameProbeReply driver;
    bool expected;
  } cases[] = {
      {0x04, {}, true},
      {0x04, {kAnswered, 0x0032}, true},
      {0x00, {}, false},
      {0x80, {}, false},
      {0x03, {kAnswered, 0x0032}, false},
      {0x03, {kAnswered, 0x0050}, false},
      {0x00, {kAnswered, 0x0051}, true},
      {0x80, {kAnswered, 0x0140}, true},
      {0x05, {0x1234, 0x0140}, false},
  };
  for (const auto& c : cases) {
    FsopsDrive dos(testing::HostDirectoryFactory(), {});
    dos.services().SetWindowsProbe(c.windows);
    dos.services().SetLongNameProbe(c.driver);
    EXPECT_EQ(LongNamesAvailable(), c.expected) << int(c.windows) << " " << std::hex << c.driver.ax;
  }
}

TEST(RemoveEmptyDirectory, RemovesAnEmptyDirectoryAndSilentlyKeepsAFullOneEitherWay) {
  // Reply 4 selects the long-name service; reply 0, with no driver reply set, leads to the plain
  // DOS call.
  for (const uint8_t windows : {uint8_t{0x04}, uint8_t{0x00}}) {
    FsopsDrive dos(testing::HostDirectoryFactory(), {Dir("EMPTY"), Dir("FULL"), File("FULL/A.MSG")});
    dos.services().SetWindowsProbe(windows);
    RemoveEmptyDirectory("C:\\EMPTY");
    RemoveEmptyDirectory("C:\\FULL");
    RemoveEmptyDirectory("C:\\NONE");
    // RemoveEmptyDirectory returns nothing, so the tree is the evidence: EMPTY is gone, FULL and
    // its file remain, and the missing NONE changed nothing.
    EXPECT_EQ(DosTree(), "D C:\\FULL\nF C:\\FULL\\A.MSG 1\n") << int(windows);
    EXPECT_EQ(dos.output(), "") << int(windows);
    EXPECT_EQ(Settings().internalErrorCount, 0) << int(windows);
  }
}

}  // namespace
}  // namespace veltramo
