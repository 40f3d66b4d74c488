// The fault-injecting drive of the tests: it wraps any drive and, as its plan
// says, fails the n-th call with a chosen DOS error, stops passing writes on
// after the n-th one (as a run killed at that moment would leave the disk),
// hands out a file's bytes a few at a time, fails chosen reads, and reports
// chosen disk figures. Everything else goes to the wrapped drive.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "platform/dos_services.h"
#include "support/forwarding_drive.h"

namespace veltramo {

struct FaultPlan {
  int failCall = 0;                // 1-based; 0: no single failing call
  DosError error = kDosAccessDenied;
  int stopAfterWrites = -1;        // -1: never; otherwise writes beyond this many fail
  // Reads of the files opened, counted over every file; a read is no call.
  size_t bytesPerRead = SIZE_MAX;  // at most this many bytes a read
  std::set<int> failingReads{};    // 1-based
  int failAllReadsFrom = 0;        // 0: never
  DosError readError = kDosReadFault;
  std::optional<DiskSpace> space{};  // set: Get Disk Free Space reports these figures
};

// What happened, readable after the drive itself is gone.
struct FaultRecord {
  int calls = 0;
  int writes = 0;
  int reads = 0;
  bool fired = false;
};

class FaultyDrive : public ForwardingDrive {
 public:
  FaultyDrive(std::unique_ptr<Drive> inner, FaultPlan plan,
              std::shared_ptr<FaultRecord> record = std::make_shared<FaultRecord>())
      : ForwardingDrive(std::move(inner)),
        plan_(std::make_shared<const FaultPlan>(std::move(plan))),
        record_(std::move(record)) {}

  DosResult<DirectorySlot> EntryAtOrAfter(const DosPath& dir, uint32_t position) override {
    if (Fails()) return {{}, plan_->error};
    return ForwardingDrive::EntryAtOrAfter(dir, position);
  }
  DosResult<FindData> Lookup(const DosPath& path) override {
    if (Fails()) return {{}, plan_->error};
    return ForwardingDrive::Lookup(path);
  }
  DosError MakeDirectory(const DosPath& path) override {
    return Write([&] { return ForwardingDrive::MakeDirectory(path); });
  }
  DosError MakeDirectoryInPlaceOf(const DosPath& path, const DosPath& replaced) override {
    return Write([&] { return ForwardingDrive::MakeDirectoryInPlaceOf(path, replaced); });
  }
  DosError RemoveDirectory(const DosPath& path) override {
    return Write([&] { return ForwardingDrive::RemoveDirectory(path); });
  }
  DosError DeleteFile(const DosPath& path) override {
    return Write([&] { return ForwardingDrive::DeleteFile(path); });
  }
  DosError Rename(const DosPath& from, const DosPath& to) override {
    return Write([&] { return ForwardingDrive::Rename(from, to); });
  }
  DosError RemoveDuplicate(const DosPath& duplicate, const DosPath& original) override {
    return Write([&] { return ForwardingDrive::RemoveDuplicate(duplicate, original); });
  }
  DosResult<std::unique_ptr<InputFile>> OpenForInput(const DosPath& path) override {
    if (Fails()) return {nullptr, plan_->error};
    DosResult<std::unique_ptr<InputFile>> opened = ForwardingDrive::OpenForInput(path);
    if (opened.error != kDosOk) return opened;
    return {std::make_unique<FaultyFile>(std::move(opened.value), plan_, record_), kDosOk};
  }
  DiskSpace FreeSpace() override { return plan_->space.value_or(ForwardingDrive::FreeSpace()); }
  DosResult<std::string> MoveUnderHostName(const DosPath& from, const DosPath& toDir) override {
    DosResult<std::string> moved{"", kDosOk};
    moved.error = Write([&] {
      moved = ForwardingDrive::MoveUnderHostName(from, toDir);
      return moved.error;
    });
    if (moved.error != kDosOk) moved.value.clear();
    return moved;
  }

 private:
  // Shares the plan and the record, so that it may outlive the drive.
  class FaultyFile : public InputFile {
   public:
    FaultyFile(std::unique_ptr<InputFile> inner, std::shared_ptr<const FaultPlan> plan,
               std::shared_ptr<FaultRecord> record)
        : inner_(std::move(inner)), plan_(std::move(plan)), record_(std::move(record)) {}
    DosResult<size_t> Read(char* buffer, size_t size) override {
      const int read = ++record_->reads;
      if (plan_->failingReads.count(read) != 0 || (plan_->failAllReadsFrom > 0 && read >= plan_->failAllReadsFrom)) {
        return {0, plan_->readError};
      }
      return inner_->Read(buffer, std::min(size, plan_->bytesPerRead));
    }

   private:
    std::unique_ptr<InputFile> inner_;
    std::shared_ptr<const FaultPlan> plan_;
    std::shared_ptr<FaultRecord> record_;
  };

  bool Fails() {
    ++record_->calls;
    if (record_->calls != plan_->failCall) return false;
    record_->fired = true;
    return true;
  }
  template <class Operation>
  DosError Write(Operation operation) {
    if (Fails()) return plan_->error;
    if (plan_->stopAfterWrites >= 0 && record_->writes >= plan_->stopAfterWrites) {
      record_->fired = true;
      return kDosWriteFault;
    }
    ++record_->writes;
    return operation();
  }

  std::shared_ptr<const FaultPlan> plan_;
  std::shared_ptr<FaultRecord> record_;
};

namespace testing {

// Puts drive `letter` of the services behind a FaultyDrive; what it records.
inline std::shared_ptr<FaultRecord> InjectFaults(DosServices& services, char letter, const FaultPlan& plan) {
  auto record = std::make_shared<FaultRecord>();
  services.WrapDrive(letter, [&](std::unique_ptr<Drive> inner) {
    return std::make_unique<FaultyDrive>(std::move(inner), plan, record);
  });
  return record;
}

// Get Disk Free Space figures with the cluster counts left at 0.
inline DiskSpace Space(uint16_t sectorsPerCluster, uint16_t bytesPerSector) {
  DiskSpace space;
  space.sectorsPerCluster = sectorsPerCluster;
  space.bytesPerSector = bytesPerSector;
  return space;
}

}  // namespace testing
}  // namespace veltramo
