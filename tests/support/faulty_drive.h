// A drive wrapper for tests: fails the n-th call with a chosen DOS error, or
// stops passing writes on after the n-th one, as a run killed at that moment
// would leave the disk.
#pragma once

#include <memory>

#include "platform/drive.h"

namespace veltramo {

struct FaultPlan {
  int failCall = 0;                // 1-based; 0: no single failing call
  DosError error = kDosAccessDenied;
  int stopAfterWrites = -1;        // -1: never; otherwise writes beyond this many fail
};

// What happened, readable after the drive itself is gone.
struct FaultRecord {
  int calls = 0;
  int writes = 0;
  bool fired = false;
};

class FaultyDrive : public Drive {
 public:
  FaultyDrive(std::unique_ptr<Drive> inner, FaultPlan plan, std::shared_ptr<FaultRecord> record)
      : inner_(std::move(inner)), plan_(plan), record_(std::move(record)) {}

  DosResult<DirectorySlot> EntryAtOrAfter(const DosPath& dir, uint32_t position) override {
    if (Fails()) return {{}, plan_.error};
    return inner_->EntryAtOrAfter(dir, position);
  }
  DosResult<FindData> Lookup(const DosPath& path) override {
    if (Fails()) return {{}, plan_.error};
    return inner_->Lookup(path);
  }
  DosError MakeDirectory(const DosPath& path) override {
    return Write([&] { return inner_->MakeDirectory(path); });
  }
  DosError MakeDirectoryInPlaceOf(const DosPath& path, const DosPath& replaced) override {
    return Write([&] { return inner_->MakeDirectoryInPlaceOf(path, replaced); });
  }
  DosError RemoveDirectory(const DosPath& path) override {
    return Write([&] { return inner_->RemoveDirectory(path); });
  }
  DosError DeleteFile(const DosPath& path) override {
    return Write([&] { return inner_->DeleteFile(path); });
  }
  DosError Rename(const DosPath& from, const DosPath& to) override {
    return Write([&] { return inner_->Rename(from, to); });
  }
  DosError RemoveDuplicate(const DosPath& duplicate, const DosPath& original) override {
    return Write([&] { return inner_->RemoveDuplicate(duplicate, original); });
  }
  DosResult<std::unique_ptr<InputFile>> OpenForInput(const DosPath& path) override {
    if (Fails()) return {nullptr, plan_.error};
    return inner_->OpenForInput(path);
  }
  DiskSpace FreeSpace() override { return inner_->FreeSpace(); }
  DosError Flush() override { return inner_->Flush(); }

 private:
  bool Fails() {
    ++record_->calls;
    if (record_->calls != plan_.failCall) return false;
    record_->fired = true;
    return true;
  }
  template <class Operation>
  DosError Write(Operation operation) {
    if (Fails()) return plan_.error;
    if (plan_.stopAfterWrites >= 0 && record_->writes >= plan_.stopAfterWrites) {
      record_->fired = true;
      return kDosWriteFault;
    }
    ++record_->writes;
    return operation();
  }

  std::unique_ptr<Drive> inner_;
  FaultPlan plan_;
  std::shared_ptr<FaultRecord> record_;
};

}  // namespace veltramo
