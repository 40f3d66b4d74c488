/*
 * Runs the whole program on a prepared spool and tells how many writes it made and whether it was
 * cut short. Both kinds of spool keep an untouched copy beside the working one, and Restore() puts
 * the first over the second. The usual round is Restore(), Run() with a fault, then Inspect() or
 * Check() on what is left. Faults on an image go in through the options it is opened with, those
 * on a folder through the drive that is mapped for the run.
 */
#include "support/spool_drive.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "drives/host_directory_drive.h"
#include "support/compaction_runs.h"
#include "support/faulty_drive.h"
#include "support/vm_disks.h"

namespace veltramo::testing {

namespace {

// Holes stay holes, so copying a large, mostly empty image before each run costs little. The paths
// stand in single quotes and so must not contain one.
void CopySparse(const std::string& from, const std::string& to) {
  std::string output;
  if (RunShell("cp --sparse=always '" + from + "' '" + to + "'", &output) != 0) {
    throw std::runtime_error("cp failed: " + output);
  }
}

}  // namespace

ImageSpool::ImageSpool(const ImageLayout& layout, const std::function<void(FatImage&)>& build,
                       const std::string& format, FatImageOptions base)
    : image_(scratch_ / "spool.img", layout),
      format_(format),
      disk_(format.empty() ? image_.path() : scratch_ / ("spool." + format)),
      base_(std::move(base)) {
  // The order matters: the image is filled, then converted, and the saved copy is taken last, from
  // the disk that the runs use.
  build(image_);
  if (!format_.empty()) ConvertImage(image_.path(), disk_, format_);
  CopySparse(disk_, saved_);
}

void ImageSpool::Restore() { CopySparse(saved_, disk_); }

SpoolRun ImageSpool::Run(const SpoolFault& fault) {
  SpoolRun run;
  FatImageOptions image = base_;
  image.clock = Noon();
  image.hostFault = fault.hostFault;
  const int64_t stopAfter = fault.stopAfter;
  image.beforeWrite = [&run, stopAfter](uint64_t number) {
    // With stopAfter 3, writes 1 to 3 are made and number 4 is held back, which leaves writes at 3
    // and sets stopped. With 0 not even the first is made. Once stopped is set, it stays set.
    const bool made = stopAfter < 0 || number <= static_cast<uint64_t>(stopAfter);
    if (made) run.writes = number;
    run.stopped = run.stopped || !made;
    return made;
  };
  if (fault.recording != nullptr) image.log = fault.recording->Log();
  run.result = RunOnImage(disk_, {"30"}, image);
  return run;
}

std::unique_ptr<Drive> ImageSpool::Inspect() {
  FatImageOptions readOnly;
  readOnly.access = ImageAccess::kDryRun;
  ImageOpenResult opened = OpenFatImage(disk_, 0, readOnly);
  if (!opened.drive) throw std::runtime_error(opened.error);
  return std::move(opened.drive);
}

std::string ImageSpool::Check(bool* passes, bool (*tolerated)(const std::string&)) {
  if (!format_.empty()) {
    // QEMU finds the disk sound, and its contents pass as a raw image's.
    std::string report;
    if (CheckImage(disk_, &report) != 0) {
      *passes = false;
      return report;
    }
    // This overwrites the raw image with the present contents of the disk, so that the file system
    // check below has something it can read.
    ConvertImage(disk_, image_.path(), "raw");
  }
  bool clean = false;
  const std::string report = image_.Check(&clean);
  *passes = clean || (tolerated != nullptr && tolerated(report));
  return report;
}

// Lists the raw image. For a spool in another format that is the state at the last conversion, so
// Check() has to come first to see what a run did.
std::string ImageSpool::LongNames() {
  std::string output;
  if (image_.Mtool("mdir", "-/ -a -b ::", &output) != 0) throw std::runtime_error("mdir failed: " + output);
  return SortedLines(output);
}

// Fills the pristine folder alone. The working copy does not exist until Restore() is called,
// which must therefore come before the first Run().
HostSpool::HostSpool(const std::function<void(const std::string& root)>& build) { build(pristine_ / "C"); }

void HostSpool::Restore() {
  std::string output;
  // The old copy is removed first, or files that a run added would stay. cp -a keeps times, modes
  // and extended attributes.
  if (RunShell("rm -rf '" + copy_ / "C" + "' && cp -a '" + pristine_ / "C" + "' '" + copy_.path() + "/'", &output) !=
      0) {
    throw std::runtime_error("cp failed: " + output);
  }
}

SpoolRun HostSpool::Run(const SpoolFault& fault) {
  SpoolRun run;
  std::shared_ptr<FaultRecord> record;
  RunOptions options;
  options.clock = Noon();
  std::string error;
  // A folder drive with a host fault is mapped here; the folder lock of the
  // one --drive would make would refuse it as another run's.
  std::vector<std::string> arguments = {"30"};
  if (!fault.hostFault) arguments.insert(arguments.begin(), {"--drive", "C=" + root()});
  options.configure = [&](DosServices& services) {
    if (fault.hostFault) {
      std::unique_ptr<Drive> drive = HostDirectoryDrive::Open(root(), &error, fault.hostFault);
      if (drive) services.MapDrive('C', std::move(drive));
    }
    // With a host fault and no stop there is no record, and writes stays 0. In the other cases the
    // drive is wrapped even when nothing is to stop, so that its writes are counted.
    if (fault.stopAfter >= 0 || !fault.hostFault) {
      record = InjectFaults(services, 'C', FaultPlan{0, kDosAccessDenied, static_cast<int>(fault.stopAfter)});
    }
  };
  run.result = RunInProcess(arguments, options);
  // A failure to open the folder happens inside the configure callback, so it is kept in a string
  // and thrown once the program has returned.
  if (!error.empty()) throw std::runtime_error(error);
  if (record) {
    run.writes = static_cast<uint64_t>(record->writes);
    run.stopped = record->fired;
  }
  return run;
}

std::unique_ptr<Drive> HostSpool::Inspect() {
  std::string error;
  std::unique_ptr<Drive> drive = HostDirectoryDrive::Open(root(), &error);
  if (!drive) throw std::runtime_error(error);
  return drive;
}

std::string HostSpool::Check(bool* passes, bool (*)(const std::string&)) {
  *passes = true;
  return "";
}

// Each line gets a line feed, also a last one that had none, so texts that differ in that alone
// come out equal.
std::string SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& line : lines) sorted += line + "\n";
  return sorted;
}

}  // namespace veltramo::testing
