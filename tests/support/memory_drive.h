// A drive held in memory: fast fixtures for tests and fuzzing, with the same
// directory order rules as a disk (new entries go last, removed ones leave a gap).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/drive.h"

namespace veltramo {

class MemoryDrive : public Drive {
 public:
  explicit MemoryDrive(uint32_t clusterSize = 32768);
  ~MemoryDrive() override;

  // Fixture building; `path` is "DIR/NAME.EXT" with DOS names. Parents must exist.
  bool AddDirectory(const std::string& path, uint8_t attributes = 0, uint16_t date = 0x21, uint16_t time = 0);
  bool AddFile(const std::string& path, const std::string& content, uint8_t attributes = kAttrArchive,
               uint16_t date = 0x21, uint16_t time = 0);
  // The date and time words that new directories get.
  void SetNow(uint16_t date, uint16_t time) {
    nowDate_ = date;
    nowTime_ = time;
  }
  // "D PATH" and "F PATH SIZE ATTR DATE TIME" lines in directory order, for comparisons.
  std::string Describe() const;
  const std::string* Content(const std::string& path) const;

  DosResult<DirectorySlot> EntryAtOrAfter(const DosPath& dir, uint32_t position) override;
  DosResult<FindData> Lookup(const DosPath& path) override;
  DosError MakeDirectory(const DosPath& path) override;
  // Keeps nothing beyond the DOS entry: a plain new directory.
  DosError MakeDirectoryInPlaceOf(const DosPath& path, const DosPath& /*replaced*/) override {
    return MakeDirectory(path);
  }
  DosError RemoveDirectory(const DosPath& path) override;
  DosError DeleteFile(const DosPath& path) override;
  DosError Rename(const DosPath& from, const DosPath& to) override;
  // A memory drive never holds two entries of one file.
  DosError RemoveDuplicate(const DosPath&, const DosPath&) override { return kDosAccessDenied; }
  DosResult<std::unique_ptr<InputFile>> OpenForInput(const DosPath& path) override;
  DiskSpace FreeSpace() override;
  DosError Flush() override { return kDosOk; }
  // Memory never fails; it holds 8.3 names only, so it has no HostNames.
  StorageCondition Condition() const override { return {}; }
  bool StorageFailed() const override { return false; }
  bool ReadHiddenAndSystem(bool) override { return true; }

 private:
  struct Node;
  struct Slot {
    std::unique_ptr<Node> node;  // null once removed
  };
  struct Node {
    FindData data;
    std::string content;
    std::vector<Slot> children;
    std::unordered_map<std::string, size_t> byName;
    size_t firstLive = 0;
  };

  Node* Directory(const DosPath& dir);
  const Node* Directory(const DosPath& dir) const;
  Node* Entry(const DosPath& path);
  static void Append(Node& parent, std::unique_ptr<Node> node);
  static std::unique_ptr<Node> Take(Node& parent, const std::string& name);
  static void DescribeInto(const Node& dir, const std::string& prefix, std::string* out);
  bool Add(const std::string& path, std::unique_ptr<Node> node);

  Node root_;
  uint32_t clusterSize_;
  uint16_t nowDate_ = 0x21;
  uint16_t nowTime_ = 0;
};

}  // namespace veltramo
