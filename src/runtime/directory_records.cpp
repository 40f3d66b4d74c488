/*
 * Keeps the run's records in one static vector and treats the last one as current.
 */
#include "runtime/directory_records.h"

namespace veltramo {

std::vector<DirectoryRecord>& DirectoryRecords() {
  static std::vector<DirectoryRecord> records;
  return records;
}

DirectoryRecord& CurrentDirectoryRecord() {
  static DirectoryRecord nowhere;
  std::vector<DirectoryRecord>& records = DirectoryRecords();
  if (records.empty()) {
    // Cleared on each call, so counts made outside a compaction never add up.
    nowhere = DirectoryRecord{};
    return nowhere;
  }
  return records.back();
}

}  // namespace veltramo
