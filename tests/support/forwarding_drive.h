// The base of every drive wrapper in the tests: each Drive method goes to
// the wrapped drive unless the wrapper overrides it, and so do the HostNames
// answers (the wrapped drive's own or the plain ones), so that a wrapper can
// count a move under a host name as the write it is. Drive's methods are all
// pure, so a method added to Drive stops this from building until it is
// forwarded here, and no wrapper can drop it silently.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/drive.h"
#include "platform/host_names.h"

namespace veltramo {

class ForwardingDrive : public Drive, public HostNames {
 public:
  explicit ForwardingDrive(std::unique_ptr<Drive> inner) : inner_(std::move(inner)), names_(HostNamesOf(*inner_)) {}

  DosResult<DirectorySlot> EntryAtOrAfter(const DosPath& dir, uint32_t position) override {
    return inner_->EntryAtOrAfter(dir, position);
  }
  DosResult<FindData> Lookup(const DosPath& path) override { return inner_->Lookup(path); }
  DosError MakeDirectory(const DosPath& path) override { return inner_->MakeDirectory(path); }
  DosError MakeDirectoryInPlaceOf(const DosPath& path, const DosPath& replaced) override {
    return inner_->MakeDirectoryInPlaceOf(path, replaced);
  }
  DosError RemoveDirectory(const DosPath& path) override { return inner_->RemoveDirectory(path); }
  DosError DeleteFile(const DosPath& path) override { return inner_->DeleteFile(path); }
  DosError Rename(const DosPath& from, const DosPath& to) override { return inner_->Rename(from, to); }
  DosError RemoveDuplicate(const DosPath& duplicate, const DosPath& original) override {
    return inner_->RemoveDuplicate(duplicate, original);
  }
  DosResult<std::unique_ptr<InputFile>> OpenForInput(const DosPath& path) override {
    return inner_->OpenForInput(path);
  }
  DiskSpace FreeSpace() override { return inner_->FreeSpace(); }
  DosError Flush() override { return inner_->Flush(); }
  StorageCondition Condition() const override { return inner_->Condition(); }
  bool StorageFailed() const override { return inner_->StorageFailed(); }
  bool ReadHiddenAndSystem(bool read) override { return inner_->ReadHiddenAndSystem(read); }

  bool HasOwnName(const DosPath& path) override { return names_.HasOwnName(path); }
  bool CanEmpty(const DosPath& dir) override { return names_.CanEmpty(dir); }
  bool MayBar() const override { return names_.MayBar(); }
  bool ListingShowsFound() const override { return names_.ListingShowsFound(); }
  bool RenameRefusesAsDosDoes() const override { return names_.RenameRefusesAsDosDoes(); }
  std::optional<size_t> EntriesAtMost(const DosPath& dir) override { return names_.EntriesAtMost(dir); }
  DosResult<std::string> MoveUnderHostName(const DosPath& from, const DosPath& toDir) override {
    return names_.MoveUnderHostName(from, toDir);
  }

 private:
  std::unique_ptr<Drive> inner_;
  HostNames& names_;
};

}  // namespace veltramo
