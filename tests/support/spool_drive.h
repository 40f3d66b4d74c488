// A spool on drive C:, built once and restored fresh for every run: a FAT
// image (raw, or a virtual machine's disk in another format) or a host
// folder. A run is the whole program with the command tail "30" under a
// fault: killed after a number of writes, host calls of the drive failing,
// every write recorded for the power-cut model, or nothing at all. The
// interrupted-run, power-cut and storage-failure tests share it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "drives/fat/fat_image_drive.h"
#include "drives/host_fault.h"
#include "support/crash_states.h"
#include "support/fat_images.h"
#include "support/test_support.h"

namespace veltramo::testing {

struct SpoolFault {
  int64_t stopAfter = -1;               // writes that reach the disk before the run is killed; -1: every one
  HostFault hostFault{};                // host calls of the drive that fail
  WriteRecording* recording = nullptr;  // an image's every write and barrier, when given
};

struct SpoolRun {
  RunResult result;
  uint64_t writes = 0;   // the writes that were made (sector writes on an image, changing calls on a folder)
  bool stopped = false;  // a write was held back
};

class SpoolDrive {
 public:
  virtual ~SpoolDrive() = default;
  // Makes the spool again as it was first built.
  virtual void Restore() = 0;
  virtual SpoolRun Run(const SpoolFault& fault) = 0;
  virtual std::unique_ptr<Drive> Inspect() = 0;
  // fsck.fat's word on the spool: `passes` when it finds nothing, or only
  // what `tolerated` accepts. "" and passing on a host folder.
  virtual std::string Check(bool* passes, bool (*tolerated)(const std::string&) = nullptr) = 0;
};

class ImageSpool : public SpoolDrive {
 public:
  // `build` fills the fresh image. `format` other than "" keeps the spool as
  // a virtual machine's disk in that format, which every run and inspection
  // goes through; `base` holds what every run opens the image with besides
  // the fault (a small cache, say).
  ImageSpool(const ImageLayout& layout, const std::function<void(FatImage&)>& build, const std::string& format = "",
             FatImageOptions base = {});

  void Restore() override;
  SpoolRun Run(const SpoolFault& fault) override;
  // Read only: a drive opened after a stopped run may reclaim what it left.
  std::unique_ptr<Drive> Inspect() override;
  std::string Check(bool* passes, bool (*tolerated)(const std::string&) = nullptr) override;

  // Every path on the volume with its long name where it has one, sorted.
  std::string LongNames();
  const std::string& path() const { return disk_; }
  const std::string& saved() const { return saved_; }

 private:
  TempDir scratch_;
  FatImage image_;  // the runs work on it, or on disk_
  std::string format_;
  std::string disk_;
  FatImageOptions base_;
  const std::string saved_ = scratch_ / "spool.saved";  // the spool as first built
};

class HostSpool : public SpoolDrive {
 public:
  // `build` fills the folder that is drive C:.
  explicit HostSpool(const std::function<void(const std::string& root)>& build);

  void Restore() override;
  // Killed after `stopAfter` DOS calls that change the disk; failing host
  // calls come from the folder drive itself.
  SpoolRun Run(const SpoolFault& fault) override;
  std::unique_ptr<Drive> Inspect() override;
  std::string Check(bool* passes, bool (*tolerated)(const std::string&) = nullptr) override;

  std::string root() const { return copy_ / "C"; }

 private:
  TempDir pristine_;
  TempDir copy_;
};

// The lines of `text` sorted: a run that recovers a leftover may list
// entries in another order.
std::string SortedLines(const std::string& text);

}  // namespace veltramo::testing
