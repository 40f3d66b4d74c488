// What only a host-directory drive has to get right: host names shown as
// 8.3 names, links that are never followed, the DOS attribute convention.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "drives/host_directory_drive.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

using testing::DosSession;
using testing::TempDir;

std::set<std::string> Names(const std::string& pattern) {
  std::set<std::string> names;
  for (Outcome<std::string> name = NextName(pattern, 0x37); !name.value.empty(); name = NextName()) {
    if (name.value != "." && name.value != "..") names.insert(name.value);
  }
  return names;
}

TEST(HostDirectoryDrive, HostNamesAppearAsShortNamesOrStableAliases) {
  TempDir root;
  for (const char* name : {"a.txt", "A.TXT", "Mixed.Cmd", "Long Name.txt", "archive.tar.gz",
                           "\xc3\xa9t\xc3\xa9.txt", "semi;colon", ".hidden", "TOOLONGNAME"}) {
    testing::WriteFile(root / name, name);
  }
  DosSession session(root.path());
  EXPECT_EQ(Names("C:\\*.*"),
            (std::set<std::string>{"A.TXT", "A~1.TXT", "MIXED.CMD", "LONGNA~1.TXT", "ARCHIV~1.GZ",
                                   "__T__~1.TXT", "SEMI_C~1", "HIDDEN~1", "TOOLON~1"}));
  // Found again under the alias, in any letter case, with the host file behind it.
  const Outcome<int> file = OpenForInput("c:\\longna~1.txt");
  ASSERT_FALSE(file.failure);
  EXPECT_EQ(ReadLine(file.value).value, "Long Name.txt");
  // The name already in DOS form keeps it; its lower-case twin is the alias.
  for (const auto& [dosName, hostName] : {std::pair{"C:\\A.TXT", "A.TXT"}, std::pair{"C:\\A~1.TXT", "a.txt"}}) {
    const Outcome<int> twin = OpenForInput(dosName);
    EXPECT_EQ(ReadLine(twin.value).value, hostName);
    Close(twin.value);
  }
}

// A listing of a large directory reads the host directory only as far as it
// goes while every name is its own: the names come out as for a directory
// read whole, also where the names that need an alias (twins in another
// letter case, a long name) come only after the twins they must avoid. A
// tmpfs, where there is one, lists the newest first: the entries are made so
// that the listing meets them in that order.
TEST(HostDirectoryDrive, ALargeDirectoryNamesItsEntriesAsAWholeReadDoes) {
  const TempDir root(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : ::testing::TempDir());
  const auto named = [](const char* head, int number, const char* tail) {
    std::string name = head;
    name += std::to_string(number);
    name += tail;
    return name;
  };
  std::set<std::string> expected;
  const auto own = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      testing::WriteFile(root / named("BIG/", 10000 + i, ".TXT"), "");
      expected.insert(named("", 10000 + i, ".TXT"));
    }
  };
  for (int i = 10; i < 60; ++i) {
    testing::WriteFile(root / named("BIG/p", i, ".txt"), "twin");
    expected.insert(named("P", i, "~1.TXT"));
  }
  testing::WriteFile(root / "BIG/Long Name.txt", "long");
  expected.insert("LONGNA~1.TXT");
  own(0, 3900);
  for (int i = 10; i < 60; ++i) {
    testing::WriteFile(root / named("BIG/P", i, ".TXT"), "own");
    expected.insert(named("P", i, ".TXT"));
  }
  own(3900, 4900);
  DosSession session(root.path());
  EXPECT_EQ(Names("C:\\BIG\\*.*"), expected);
  for (const auto& [dosName, content] : {std::pair{"C:\\BIG\\P10.TXT", "own"}, std::pair{"C:\\BIG\\P10~1.TXT", "twin"},
                                         std::pair{"C:\\BIG\\P59.TXT", "own"}, std::pair{"C:\\BIG\\LONGNA~1.TXT", "long"}}) {
    const Outcome<int> file = OpenForInput(dosName);
    ASSERT_FALSE(file.failure) << dosName;
    EXPECT_EQ(ReadLine(file.value).value, content);
    Close(file.value);
  }
}

TEST(HostDirectoryDrive, MovingKeepsTheHostNameAndRenamingGivesTheDosName) {
  TempDir root;
  testing::WriteFile(root / "in/Long Name.txt", "x");
  testing::WriteFile(root / "in/lower.bsy", "y");
  testing::MakeDirs(root / "out");
  DosSession session(root.path());
  EXPECT_TRUE(RenamePath("C:\\IN\\LONGNA~1.TXT", "C:\\OUT\\LONGNA~1.TXT"));
  EXPECT_TRUE(RenamePath("C:\\IN\\LOWER.BSY", "C:\\OUT\\LOWER.BSY"));
  EXPECT_TRUE(RenamePath("C:\\OUT\\LOWER.BSY", "C:\\OUT\\LOWER.CMD"));
  EXPECT_EQ(testing::DescribeTree(root.path()),
            "D in\nD out\nF out/LOWER.CMD 1\nF out/Long Name.txt 1\n");
  EXPECT_EQ(Names("C:\\OUT\\*.*"), (std::set<std::string>{"LONGNA~1.TXT", "LOWER.CMD"}));
}

TEST(HostDirectoryDrive, SymbolicLinksAreEntriesNeverFollowed) {
  TempDir outside;
  testing::WriteFile(outside / "precious/mail.txt", "keep");
  TempDir root;
  testing::MakeDirs(root / "MAIL");
  ASSERT_EQ(::symlink((outside / "precious").c_str(), (root / "MAIL/LINK").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "precious/mail.txt").c_str(), (root / "MAIL/FILE.LNK").c_str()), 0);
  DosSession session(root.path());
  const Outcome<FindData> link = FirstMatch("C:\\MAIL\\LINK", 0x37);
  ASSERT_FALSE(link.failure);
  EXPECT_EQ(link.value.attribute & kAttrDirectory, 0);
  EXPECT_EQ(NextName("C:\\MAIL\\LINK\\*.*", 0x37).failure.code, 76);
  EXPECT_EQ(FirstMatch("C:\\MAIL\\LINK\\MAIL.TXT", 0x37).failure.code, 76);
  EXPECT_EQ(OpenForInput("C:\\MAIL\\FILE.LNK").failure.code, 75);
  EXPECT_EQ(MakeDirectory("C:\\MAIL\\LINK\\NEW").code, 76);
  EXPECT_TRUE(RenamePath("C:\\MAIL\\LINK", "C:\\LINK"));
  EXPECT_FALSE(DeleteMatching("C:\\LINK"));
  EXPECT_FALSE(DeleteMatching("C:\\MAIL\\*.*"));
  EXPECT_EQ(testing::ReadFile(outside / "precious/mail.txt"), "keep");
  EXPECT_EQ(testing::DescribeTree(root.path()), "D MAIL\n");
}

TEST(HostDirectoryDrive, DosAttributeTextGivesHiddenAndSystem) {
  TempDir root;
  struct Case {
    const char* name;
    std::string value;
    uint8_t expected;
  };
  const Case cases[] = {
      {"H.TXT", "0x22", kAttrHidden},
      {"HNUL.TXT", std::string("0x22\0", 5), kAttrHidden},
      {"S.TXT", "0x24", kAttrSystem},
      {"HS.TXT", "0X26", kAttrHidden | kAttrSystem},
      {"RO.TXT", "0x21", 0},  // read-only comes from the permission bits only
      {"JUNK.TXT", "hello", 0},
  };
  for (const Case& c : cases) {
    testing::WriteFile(root / c.name, "x");
    testing::SetDosAttributes(root / c.name, c.value);
  }
  DosSession session(root.path());
  for (const Case& c : cases) {
    const Outcome<FindData> found = FirstMatch(std::string("C:\\") + c.name, 0x37);
    ASSERT_FALSE(found.failure) << c.name;
    EXPECT_EQ(found.value.attribute & (kAttrHidden | kAttrSystem | kAttrReadOnly), c.expected) << c.name;
  }
}

TEST(HostDirectoryDrive, OddHostEntriesAreFilesThatNeverBlockTheRun) {
  TempDir root;
  ASSERT_EQ(::mkfifo((root / "PIPE").c_str(), 0644), 0);
  DosSession session(root.path());
  EXPECT_EQ(FirstMatch("C:\\PIPE", 0x37).value.attribute & kAttrDirectory, 0);
  EXPECT_EQ(OpenForInput("C:\\PIPE").failure.code, 75);  // opening a FIFO must not wait for a writer
  EXPECT_FALSE(DeleteMatching("C:\\PIPE"));
  EXPECT_FALSE(testing::Exists(root / "PIPE"));
}

// Two hard links are one file under two names: either may go as a duplicate
// of the other, whatever its attributes. Anything else is refused.
TEST(HostDirectoryDrive, ADuplicateIsAnotherHardLinkOfTheSameFile) {
  TempDir root;
  testing::WriteFile(root / "IN/A.CMD", "mail");
  testing::WriteFile(root / "IN/RO.CMD", "read-only mail");
  testing::WriteFile(root / "IN/OTHER.CMD", "other mail");
  testing::MakeDirs(root / "IN/SUB");
  testing::MakeDirs(root / "BAK/SUB");
  for (const char* name : {"A.CMD", "RO.CMD"}) {
    ASSERT_EQ(::link((root / "IN/" + name).c_str(), (root / "BAK/" + name).c_str()), 0);
  }
  testing::SetReadOnly(root / "IN/RO.CMD");
  testing::WriteFile(root / "BAK/OTHER.CMD", "other mail");  // equal bytes, another file
  ASSERT_EQ(::link((root / "IN/A.CMD").c_str(), (root / "IN/B.CMD").c_str()), 0);
  DosSession session(root.path());
  struct Case {
    std::string duplicate;
    std::string original;
    bool removed;
  };
  const Case cases[] = {
      {"C:\\BAK\\OTHER.CMD", "C:\\IN\\OTHER.CMD", false}, {"C:\\BAK\\SUB", "C:\\IN\\SUB", false},
      {"C:\\BAK\\A.CMD", "C:\\BAK\\A.CMD", false},       {"C:\\BAK\\NONE.CMD", "C:\\IN\\A.CMD", false},
      {"C:\\BAK\\A.CMD", "C:\\IN\\A.CMD", true},         {"C:\\BAK\\RO.CMD", "C:\\IN\\RO.CMD", true},
      {"C:\\IN\\B.CMD", "C:\\IN\\A.CMD", true},
  };
  for (const Case& c : cases) EXPECT_EQ(RemoveDuplicate(c.duplicate, c.original), c.removed) << c.duplicate;
  EXPECT_EQ(testing::DescribeTree(root.path()),
            "D BAK\nD BAK/SUB\nD IN\nD IN/SUB\nF BAK/OTHER.CMD 10\nF IN/A.CMD 4\nF IN/OTHER.CMD 10\nF IN/RO.CMD 14\n");
  EXPECT_EQ(Names("C:\\BAK\\*.*"), (std::set<std::string>{"OTHER.CMD", "SUB"}));
}

// A DOS emulator gives a host folder 127 sectors of 512 bytes per cluster,
// and the host's free and total room in such clusters, at most 65,535.
TEST(HostDirectoryDrive, DiskFreeSpaceIsWhatAnEmulatorGivesAFolder) {
  TempDir big;
  TempDir small;
  // A file system of 10 MB shows the scaling; one of many gigabytes the cap.
  const bool mounted = ::geteuid() == 0 &&
                       std::system(("mount -t tmpfs -o size=10m tmpfs '" + small.path() + "' 2>/dev/null").c_str()) == 0;
  if (mounted) testing::WriteFile(small / "MAIL/FILL.DAT", std::string(1 << 20, 'x'));
  for (const std::string& root : {big.path(), small.path()}) {
    struct statvfs vfs{};
    ASSERT_EQ(::statvfs(root.c_str(), &vfs), 0);
    const auto clusters = [](unsigned long long blocks, unsigned long long size) {
      return static_cast<uint16_t>(std::min<unsigned long long>(blocks * size / 65024, 65535));
    };
    DiskSpace space;
    {
      DosSession session(root);
      space = DiskFreeSpace(3);
    }
    EXPECT_EQ(space.sectorsPerCluster, 127) << root;
    EXPECT_EQ(space.bytesPerSector, 512) << root;
    EXPECT_EQ(space.totalClusters, clusters(vfs.f_blocks, vfs.f_frsize)) << root;
    // Other programs may write meanwhile.
    EXPECT_NEAR(space.freeClusters, clusters(vfs.f_bavail, vfs.f_frsize), 2) << root;
  }
  if (mounted) {
    {
      const DosSession session(small.path());
      EXPECT_EQ(DiskFreeSpace(3).totalClusters, 161);  // 10,485,760 bytes
      EXPECT_EQ(DiskFreeSpace(3).freeClusters, 145);   // 1 MB fewer
    }
    EXPECT_EQ(std::system(("umount '" + small.path() + "'").c_str()), 0);
  } else {
    std::cout << "[ note     ] not root or no tmpfs: the 10 MB file system was not tried\n";
  }
}

TEST(HostDirectoryDrive, ListingResumesAcrossRemovedEntriesInHostOrder) {
  TempDir root;
  for (int i = 0; i < 50; ++i) testing::WriteFile(root / ('F' + std::to_string(i)), "x");
  DosSession session(root.path());
  std::vector<std::string> order;
  for (Outcome<std::string> name = NextName("C:\\*.*", 0); !name.value.empty(); name = NextName()) {
    order.push_back(name.value);
  }
  ASSERT_EQ(order.size(), 50u);
  // Taking the first entry again and again, as the transfer does, meets them in the same order.
  for (const std::string& expected : order) {
    const Outcome<std::string> first = NextName("C:\\*.*", 0);
    ASSERT_EQ(first.value, expected);
    ASSERT_FALSE(DeleteMatching("C:\\" + first.value));
  }
  EXPECT_EQ(NextName("C:\\*.*", 0).value, "");
}

// Names that differ in one byte anywhere, of every length a DOS name has,
// stay apart and are found again through moves out, moves back (a name
// taken again where it was removed) and removals, in a directory large
// enough to be indexed anew several times.
TEST(HostDirectoryDrive, EveryNameIsFoundThroughMovesAndRemovals) {
  TempDir root;
  std::vector<std::string> names;
  for (char d = '0'; d <= '9'; ++d) {
    for (std::string name : {"#", "X#", "#BC", "A#C", "#BCDE", "AB#DE", "ABC#EFG", "ABCDEFG#", "#BCDEFGH.TXT",
                             "ABC#EFGH.TXT", "ABCDEFGH.T#T"}) {
      std::replace(name.begin(), name.end(), '#', d);
      names.push_back(name);
    }
  }
  for (int i = 0; i < 300; ++i) {
    std::string name = "N";
    name += std::to_string(1000 + i);
    name += ".MSG";
    names.push_back(name);
  }
  for (const std::string& name : names) testing::WriteFile(root / ("IN/" + name), name);
  testing::MakeDirs(root / "OUT");
  DosSession session(root.path());
  std::set<std::string> in(names.begin(), names.end());
  std::set<std::string> out;
  const auto check = [&](const char* phase) {
    EXPECT_EQ(Names("C:\\IN\\*.*"), in) << phase;
    EXPECT_EQ(Names("C:\\OUT\\*.*"), out) << phase;
    for (const std::string& name : names) {
      EXPECT_EQ(!FirstMatch("C:\\IN\\" + name, 0x37).failure, in.count(name) == 1) << phase << " " << name;
      EXPECT_EQ(!FirstMatch("C:\\OUT\\" + name, 0x37).failure, out.count(name) == 1) << phase << " " << name;
    }
  };
  for (size_t i = 0; i < names.size(); i += 2) {
    ASSERT_TRUE(RenamePath("C:\\IN\\" + names[i], "C:\\OUT\\" + names[i])) << names[i];
    in.erase(names[i]);
    out.insert(names[i]);
  }
  check("moved out");
  for (size_t i = 0; i < names.size(); i += 4) {
    ASSERT_TRUE(RenamePath("C:\\OUT\\" + names[i], "C:\\IN\\" + names[i])) << names[i];
    out.erase(names[i]);
    in.insert(names[i]);
  }
  for (size_t i = 0; i < names.size(); i += 3) {
    ASSERT_FALSE(DeleteMatching((in.count(names[i]) ? "C:\\IN\\" : "C:\\OUT\\") + names[i])) << names[i];
    in.erase(names[i]);
    out.erase(names[i]);
  }
  check("moved back and removed");
  std::string tree = "D IN\nD OUT\n";
  for (const std::string& name : in) tree += "F IN/" + name + " " + std::to_string(name.size()) + "\n";
  for (const std::string& name : out) tree += "F OUT/" + name + " " + std::to_string(name.size()) + "\n";
  EXPECT_EQ(testing::DescribeTree(root.path()), tree);
}

// The promise that lets a transfer skip the search of each name it lists:
// every entry a listing gives, with an own name or an alias, a hidden bit,
// moved in from elsewhere or described only now, is what a search for its
// name finds next, field by field.
TEST(HostDirectoryDrive, AListingShowsWhatASearchForEachNameFinds) {
  TempDir root;
  // Each file a size of its own, so that two entries' data never agree by chance.
  const std::pair<const char*, const char*> files[] = {
      {"IN/A.TXT", "1"},        {"IN/a.txt", "22"},        {"IN/Long Name.txt", "333"}, {"IN/B.CMD", "4444"},
      {"IN/GONE.MSG", "55555"}, {"IN/HID.TXT", "666666"}, {"OUT/MOVED.MSG", "7777777"},
  };
  for (const auto& [name, content] : files) testing::WriteFile(root / name, content);
  testing::SetDosAttributes(root / "IN/HID.TXT", "0x22");
  testing::MakeDirs(root / "IN/SUB");
  DosSession session(root.path());
  ASSERT_TRUE(ListingShowsFound("C:\\IN"));
  ASSERT_TRUE(RenamePath("C:\\OUT\\MOVED.MSG", "C:\\IN\\MOVED.MSG"));
  ASSERT_TRUE(RenamePath("C:\\IN\\B.CMD", "C:\\OUT\\B.CMD"));
  ASSERT_TRUE(RenamePath("C:\\OUT\\B.CMD", "C:\\IN\\B.CMD"));
  ASSERT_FALSE(DeleteMatching("C:\\IN\\GONE.MSG"));
  std::map<std::string, uint32_t> sizes;
  for (Outcome<FindData> entry = NextEntry("C:\\IN\\*.*", kMaskAllButVolume, FindUse::kNamesAndDirectories);
       !entry.value.name.empty(); entry = NextEntry()) {
    const FindData& shown = entry.value;
    if (shown.name == "." || shown.name == "..") continue;
    sizes[shown.name] = shown.size;
    const Outcome<FindData> found =
        FirstMatch("C:\\IN\\" + shown.name, kMaskAllButVolume, FindUse::kNamesAndDirectories);
    ASSERT_FALSE(found.failure) << shown.name;
    EXPECT_EQ(found.value.name, shown.name);
    EXPECT_EQ(found.value.attribute, shown.attribute) << shown.name;
    EXPECT_EQ(found.value.date, shown.date) << shown.name;
    EXPECT_EQ(found.value.time, shown.time) << shown.name;
    EXPECT_EQ(found.value.size, shown.size) << shown.name;
  }
  EXPECT_EQ(sizes, (std::map<std::string, uint32_t>{{"A.TXT", 1}, {"A~1.TXT", 2}, {"LONGNA~1.TXT", 3},
                                                    {"B.CMD", 4}, {"HID.TXT", 6}, {"SUB", 0}, {"MOVED.MSG", 7}}));
}

// What the drive says a listing gives at most, without listing, never falls
// short of what the listing gives: a transfer takes it to leave a directory
// uncounted, and one short would rebuild a directory over the entry limit
// entry by entry.
TEST(HostDirectoryDrive, EntriesAtMostIsWhatAListingGivesThroughMovesAndRemovals) {
  TempDir root;
  for (const char* name : {"IN/A.TXT", "IN/a.txt", "IN/Long Name.txt", "IN/B.CMD", "IN/GONE.MSG", "OUT/MOVED.MSG"}) {
    testing::WriteFile(root / name, "x");
  }
  testing::MakeDirs(root / "IN/SUB");
  DosSession session(root.path());
  const auto listed = [] {
    size_t count = 0;
    for (Outcome<std::string> name = NextName("C:\\IN\\*.*", kMaskAllButVolume); !name.value.empty();
         name = NextName()) {
      if (name.value != "." && name.value != "..") ++count;
    }
    return count;
  };
  EXPECT_EQ(EntriesAtMost("C:\\IN"), std::nullopt);  // not read yet
  EXPECT_EQ(listed(), 6u);
  EXPECT_EQ(EntriesAtMost("C:\\IN"), std::optional<size_t>(6));
  ASSERT_TRUE(RenamePath("C:\\OUT\\MOVED.MSG", "C:\\IN\\MOVED.MSG"));
  ASSERT_FALSE(DeleteMatching("C:\\IN\\GONE.MSG"));
  ASSERT_TRUE(RenamePath("C:\\IN\\B.CMD", "C:\\OUT\\B.CMD"));
  ASSERT_FALSE(MakeDirectory("C:\\IN\\NEW"));
  EXPECT_EQ(listed(), 6u);
  EXPECT_EQ(EntriesAtMost("C:\\IN"), std::optional<size_t>(6));
}

// An entry is described from the host when it is used, not when its
// directory is read: one removed meanwhile is not listed, and an attribute
// set meanwhile shows.
// A caller that reads no more than names and the directory bit costs no
// attribute read per entry; whoever reads an entry whole, or searches with
// a mask that leaves hidden or system files out, gets their bits, however
// the entry was found or moved before.
TEST(HostDirectoryDrive, HiddenAndSystemBitsAreReadWhereACallerReadsThem) {
  TempDir root;
  for (const auto& [name, value] : {std::pair{"H.TXT", "0x22"}, {"S.TXT", "0x24"}, {"H2.TXT", "0x22"}}) {
    testing::WriteFile(root / name, "x");
    testing::SetDosAttributes(root / name, value);
  }
  testing::MakeDirs(root / "D");
  DosSession session(root.path());
  std::set<std::string> listed;
  for (Outcome<FindData> entry = NextEntry("C:\\*.*", 0x37, FindUse::kNamesAndDirectories);
       !entry.value.name.empty(); entry = NextEntry()) {
    listed.insert(entry.value.name);
    EXPECT_EQ(entry.value.attribute & (kAttrHidden | kAttrSystem), 0) << entry.value.name;
  }
  EXPECT_EQ(listed, (std::set<std::string>{"D", "H.TXT", "H2.TXT", "S.TXT"}));
  // Moved before its bits were read, a hidden file is still no file DOS erases.
  ASSERT_TRUE(RenamePath("C:\\H2.TXT", "C:\\D\\H2.TXT"));
  EXPECT_TRUE(DeleteMatching("C:\\D\\H2.TXT"));
  EXPECT_TRUE(testing::Exists(root / "D/H2.TXT"));
  EXPECT_EQ(FirstMatch("C:\\D\\H2.TXT", 0x37).value.attribute & kAttrHidden, kAttrHidden);
  // A listing of ordinary files alone passes over both.
  EXPECT_EQ(NextName("C:\\*.*", 0).value, "");
  EXPECT_EQ(FirstMatch("C:\\S.TXT", 0x37).value.attribute & kAttrSystem, kAttrSystem);
  EXPECT_EQ(FirstMatch("C:\\H.TXT", 0x37, FindUse::kNamesAndDirectories).value.attribute & kAttrHidden, kAttrHidden);
}

TEST(HostDirectoryDrive, EntriesAreDescribedWhenUsed) {
  TempDir root;
  const std::vector<std::string> names = {"F0", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9"};
  for (const std::string& name : names) testing::WriteFile(root / name, "x");
  DosSession session(root.path());
  const Outcome<std::string> first = NextName("C:\\*.*", 0x37);
  ASSERT_FALSE(first.value.empty());
  const std::string kept = first.value == "F9" ? "F8" : "F9";
  for (const std::string& name : names) {
    if (name != first.value && name != kept) {
      ASSERT_EQ(::unlink((root / name).c_str()), 0);
    }
  }
  testing::SetDosAttributes(root / kept, "0x22");
  EXPECT_EQ(NextName().value, kept);
  EXPECT_EQ(NextName().value, "");
  std::string path = "C:\\";
  path += kept;
  const Outcome<FindData> found = FirstMatch(path, 0x37);
  ASSERT_FALSE(found.failure);
  EXPECT_EQ(found.value.attribute & kAttrHidden, kAttrHidden);
}

// A full host disk refuses a new directory cleanly (the caller can move the
// old one whole); any other call failing so is the disk failing.
TEST(HostDirectoryDrive, AFullDiskRefusesDirectoriesAndFailsEverythingElse) {
  for (const int error : {ENOSPC, EDQUOT, EIO}) {
    TempDir root;
    testing::WriteFile(root / "A.TXT", "a");
    testing::MakeDirs(root / "SUB");
    std::string message;
    auto drive = HostDirectoryDrive::Open(root.path(), &message,
                                          [error](HostCall call, uint64_t) { return call == HostCall::kWrite ? error : 0; });
    ASSERT_TRUE(drive) << message;
    const DosError made = drive->MakeDirectory(DosPath{{"NEW"}});
    EXPECT_NE(made, kDosOk);
    using Kind = StorageCondition::Kind;
    const StorageCondition refused = drive->Condition();
    EXPECT_EQ(refused.kind, error == EIO ? Kind::kFailed : Kind::kFull) << error;
    EXPECT_EQ(refused.text, std::strerror(error));
    EXPECT_EQ(drive->StorageFailed(), error == EIO) << error;
    EXPECT_FALSE(testing::Exists(root / "NEW"));
    EXPECT_NE(drive->Rename(DosPath{{"A.TXT"}}, DosPath{{"SUB", "A.TXT"}}), kDosOk);
    EXPECT_EQ(drive->Condition().kind, Kind::kFailed) << error;
    EXPECT_EQ(drive->Condition().text, std::strerror(error));
    EXPECT_TRUE(drive->StorageFailed()) << error;
    EXPECT_TRUE(testing::Exists(root / "A.TXT"));
  }
}

}  // namespace
}  // namespace veltramo
