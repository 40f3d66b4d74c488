// A drive wrapper for the control file and cluster tests: it hands out a
// file's bytes a few at a time, fails chosen reads, and reports chosen disk
// figures. Everything else goes to the wrapped drive.
#pragma once

#include <memory>
#include <optional>
#include <set>

#include "platform/dos_services.h"
#include "platform/drive.h"

namespace veltramo::testing {

struct Script {
  size_t bytesPerRead = 64 * 1024;
  std::set<int> failingReads;  // 1-based, counted over every file opened
  int failAllReadsFrom = 0;    // 0: never
  DosError readError = kDosReadFault;
  std::optional<DiskSpace> space;
};

class ScriptedDrive : public Drive {
 public:
  ScriptedDrive(std::unique_ptr<Drive> inner, Script script)
      : inner_(std::move(inner)), script_(std::make_shared<State>(State{std::move(script), 0})) {}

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
  DosResult<std::unique_ptr<InputFile>> OpenForInput(const DosPath& path) override {
    DosResult<std::unique_ptr<InputFile>> opened = inner_->OpenForInput(path);
    if (opened.error != kDosOk) return opened;
    return {std::make_unique<ScriptedFile>(std::move(opened.value), script_), kDosOk};
  }
  DiskSpace FreeSpace() override { return script_->script.space.value_or(inner_->FreeSpace()); }

 private:
  struct State {
    Script script;
    int reads = 0;
  };

  class ScriptedFile : public InputFile {
   public:
    ScriptedFile(std::unique_ptr<InputFile> inner, std::shared_ptr<State> state)
        : inner_(std::move(inner)), state_(std::move(state)) {}
    DosResult<size_t> Read(char* buffer, size_t size) override {
      const int read = ++state_->reads;
      const Script& script = state_->script;
      if (script.failingReads.count(read) != 0 ||
          (script.failAllReadsFrom > 0 && read >= script.failAllReadsFrom)) {
        return {0, script.readError};
      }
      return inner_->Read(buffer, std::min(size, script.bytesPerRead));
    }

   private:
    std::unique_ptr<InputFile> inner_;
    std::shared_ptr<State> state_;
  };

  std::unique_ptr<Drive> inner_;
  std::shared_ptr<State> script_;
};

// Puts drive `letter` of the services behind a ScriptedDrive.
inline void UseScript(DosServices& services, char letter, const Script& script) {
  services.WrapDrive(letter, [&](std::unique_ptr<Drive> inner) {
    return std::make_unique<ScriptedDrive>(std::move(inner), script);
  });
}

// Get Disk Free Space figures with the cluster counts left at 0.
inline DiskSpace Space(uint16_t sectorsPerCluster, uint16_t bytesPerSector) {
  DiskSpace space;
  space.sectorsPerCluster = sectorsPerCluster;
  space.bytesPerSector = bytesPerSector;
  return space;
}

}  // namespace veltramo::testing
