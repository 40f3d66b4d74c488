#include "main/run_sequence.h"

#include "checks/cluster_size.h"
#include "compact/compact_directory.h"
#include "control/control_entries.h"
#include "control/locate_control_file.h"
#include "fsops/entry_listing.h"
#include "main/command_line.h"
#include "main/directory_bytes.h"
#include "runtime/directory_records.h"
#include "runtime/run_settings.h"
#include "platform/dos_services.h"
#include "text/text_ops.h"

namespace veltramo {

namespace {

// The run's verdict at its end reads what each compaction left behind.
void NoteMailLeftIn(const CompactionResult& result, RunSettings& settings) {
  if (!result.mailLeftIn.empty()) settings.mailLeftIn.push_back(result.mailLeftIn);
}

// Compacts one mail directory under its "* Compacting " line, with its
// record: the entries it holds and the bytes it occupies before and after,
// and what the compaction counted on the way.
void Compact(const std::string& directory, RunSettings& settings) {
  const std::string path = UpperCase(directory);
  WriteLine("* Compacting " + path);
  DirectoryRecords().push_back(DirectoryRecord{});
  DirectoryRecords().back().path = path;
  if (settings.countDirectories) {
    DirectoryRecords().back().entriesBefore = CountEntries(path);
    DirectoryRecords().back().bytesBefore = DirectoryBytes(path);
  }
  const CompactionResult result = CompactDirectory(directory, settings.ageDays);
  NoteMailLeftIn(result, settings);
  DirectoryRecord& record = DirectoryRecords().back();
  record.leftBehind = result.mailLeftIn;
  if (settings.countDirectories) {
    record.entriesAfter = CountEntries(path);
    record.bytesAfter = DirectoryBytes(path);
  }
}

}  // namespace

void RunVeltramo() {
  RunSettings& settings = Settings();
  WriteLine(kBanner);
  const std::string tail = CommandTail();
  const bool help = ParseCommandLine(tail, settings);
  if (help) {
    PrintHelp();
    ExitProgram(0);
  }
  if (!LocateControlFile(settings)) ExitProgram(1);
  WriteLine("* Locating mail processing directories in " + settings.controlPath);
  ReadControlEntries(settings);
  CheckClusterSize(settings);
  // -1 asked for the control file's age and no SMTP line gave one: erase nothing.
  if (settings.ageDays < 0) settings.ageDays = 0;
  if (!settings.mailInDir.empty()) Compact(settings.mailInDir, settings);
  if (!settings.mailOutDir.empty()) Compact(settings.mailOutDir, settings);
  ExitProgram(0);
}

}  // namespace veltramo
