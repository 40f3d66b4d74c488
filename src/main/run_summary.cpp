/*
 * Reports how a run ended, as notices on standard error and as a JSON document that replaces the
 * summary file. ReportRunEnd drives both: notices first, then, if a summary path was given,
 * SummaryDocument builds the text and ReplaceFile puts it on disk. The figures come from the
 * shared Settings() and DirectoryRecords(), which must still hold the run's values at that point.
 * SummaryPathProblem and ReplaceFile answer with an error text, where an empty string means
 * success.
 */
#include "main/run_summary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "runtime/directory_records.h"
#include "runtime/run_settings.h"

namespace veltramo {

namespace {

// Code page 437 from 80h on, as Unicode code points.
constexpr std::array<uint16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The directory a summary file goes in: its own folder, or "." for a bare name.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at position 0 would leave an empty folder name, so "/run.json" gives "/", while
  // "out/run.json" gives "out".
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes `text` to `path` through a new file beside it and one rename: a
// reader finds the previous document or this one, whole, never a part.
std::string ReplaceFile(const std::string& path, const std::string& text) {
  const size_t slash = path.rfind('/');
  // The new file has to share the target's folder because rename cannot cross file systems. For
  // "out/run.json" the pattern is "out/.run.json.XXXXXX"; mkstemp overwrites the X's in place, so
  // this string then holds the real name for the rename or the unlink.
  std::string temporary = FolderOf(path) + "/." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return std::strerror(errno);
  // umask can be read only by setting it, so the next call puts the old mask straight back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  std::string_view rest = text;
  // mkstemp creates the file for its owner alone. This gives it the permissions of an ordinarily
  // created file: a mask of 022 makes it 0644.
  int error = ::fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
  while (error == 0 && !rest.empty()) {
    // write may take only part of the text, so what it took is cut off the front and the loop goes
    // on. An interrupted call is retried, and a result of 0 counts as a full disk, which keeps the
    // loop from spinning.
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) error = written < 0 ? errno : ENOSPC;
    if (written > 0) rest.remove_prefix(static_cast<size_t>(written));
  }
  // On the disk before it takes the old one's name, so that a power cut
  // leaves one of the two.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // Closed on failure as well, but the first error is the one kept.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    // The saved code is used because unlink may have changed errno.
    return std::strerror(error);
  }
  // Syncing the folder makes the rename itself last through a power cut. The document is already
  // in place, so a failure here is not reported.
  const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return "";
}

// The cluster size the limit comes from, as the notice names it.
std::string ClusterText(uint32_t clusterSize) { return std::to_string(clusterSize) + "-byte clusters"; }

nlohmann::ordered_json DirectoryJson(const DirectoryRecord& record) {
  nlohmann::ordered_json json;
  json["path"] = Utf8FromCp437(record.path);
  json["completed"] = record.completed;
  // An unfinished directory gets null, which a reader can tell from a compaction that took 0
  // seconds.
  json["seconds"] = record.completed ? nlohmann::ordered_json(record.seconds) : nlohmann::ordered_json();
  json["entries_before"] = record.entriesBefore;
  json["entries_after"] = record.entriesAfter;
  json["erased"] = record.erased;
  json["moved"] = record.moved;
  json["unlocked"] = record.unlocked;
  bool itself = false;
  nlohmann::ordered_json below = nlohmann::ordered_json::array();
  for (const MovedWhole& moved : record.movedWhole) {
    // The directory itself becomes the moved_whole flag, and other paths go to the list below it.
    // The match is on exact text, so both paths must be spelled alike, case included.
    if (moved.path == record.path) {
      itself = true;
    } else {
      below.push_back({{"path", Utf8FromCp437(moved.path)}, {"entries", moved.entries}});
    }
  }
  json["moved_whole"] = itself;
  json["moved_whole_below"] = below;
  json["left_behind"] = nlohmann::ordered_json::array();
  // The record holds a single string, so this array has one element or none.
  if (!record.leftBehind.empty()) json["left_behind"].push_back(Utf8FromCp437(record.leftBehind));
  const auto bytes = [](const std::optional<uint64_t>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
  };
  json["bytes_before"] = bytes(record.bytesBefore);
  json["bytes_after"] = bytes(record.bytesAfter);
  return json;
}

// One line per directory moved back whole: the server's lookups in it stay
// slow, its old mail stays and its lock files stay locked, and the report
// does not say so.
void WriteMovedWholeNotices(const HostContext& host) {
  const RunSettings& settings = Settings();
  // SummaryDocument computes entry_limit with the same formula, so change both together. With 128
  // entries per cluster the limit is 384.
  const int32_t limit = 3 * static_cast<int32_t>(settings.entriesPerCluster);
  for (const DirectoryRecord& record : DirectoryRecords()) {
    for (const MovedWhole& moved : record.movedWhole) {
      WriteStandardError(host, moved.path + " was moved back whole, not rebuilt: it holds more than the " +
                                   std::to_string(limit) + " entries a rebuild moves one by one with the " +
                                   ClusterText(settings.clusterSize) +
                                   " of drive C:, so nothing in it was erased or unlocked. Keep fewer "
                                   "entries in it, or give drive C: (a disk image) larger clusters.");
    }
  }
}

}  // namespace

std::string Utf8FromCp437(const std::string& text) {
  std::string utf8;
  for (const char byte : text) {
    // char may be signed; without the cast, bytes from 80h on could turn negative and miss the
    // table.
    const auto code = static_cast<uint8_t>(byte);
    // Byte 82h takes table entry 2, 0x00E9, and comes out as the two bytes C3 A9. Byte C4h takes
    // 0x2500 and comes out as E2 94 80. The table holds nothing above 0xFFFF, so three bytes are
    // enough.
    const uint32_t point = code < 0x80 ? code : kCp437High[code - 0x80];
    if (point < 0x80) {
      utf8 += static_cast<char>(point);
    } else if (point < 0x800) {
      utf8 += static_cast<char>(0xC0 | (point >> 6));
      utf8 += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | (point >> 12));
      utf8 += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (point & 0x3F));
    }
  }
  return utf8;
}

std::string SummaryPathProblem(const std::string& path) {
  if (path.empty()) return "";
  struct stat st{};
  // rename could not put a file in a directory's place. A path that does not exist yet passes.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "--summary " + path + ": is a directory";
  const std::string folder = FolderOf(path);
  // The folder is tested, not the file, because ReplaceFile creates a new file there and renames
  // it. The answer holds only for this moment; ReplaceFile reports what fails later.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return "--summary " + path + ": cannot write in " + folder + " (" + std::strerror(errno) + ")";
  }
  return "";
}

// With ran false the settings and records are not used: cluster_size and entry_limit are null and
// directories is an empty array, so the document keeps the same keys.
std::string SummaryDocument(int code, const std::string& message, bool dryRun, double seconds, bool ran) {
  const RunSettings& settings = Settings();
  nlohmann::ordered_json json;
  json["exit_code"] = code;
  // The line names host paths too, which are the host's own bytes: kept as
  // they are, with what is no UTF-8 replaced.
  json["message"] = message.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(message);
  json["dry_run"] = dryRun;
  // Cuts to whole milliseconds without rounding: 1.2349 becomes 1234, then 1.234.
  json["seconds"] = static_cast<double>(static_cast<int64_t>(seconds * 1000.0)) / 1000.0;
  // Unknown until the cluster size check ran.
  const bool checked = ran && settings.clusterSize != 0;
  json["cluster_size"] = checked ? nlohmann::ordered_json(settings.clusterSize) : nlohmann::ordered_json();
  json["entry_limit"] =
      checked ? nlohmann::ordered_json(3 * static_cast<int32_t>(settings.entriesPerCluster)) : nlohmann::ordered_json();
  json["directories"] = nlohmann::ordered_json::array();
  if (ran) {
    for (const DirectoryRecord& record : DirectoryRecords()) json["directories"].push_back(DirectoryJson(record));
  }
  // By default dump throws on invalid UTF-8; the replace handler lets a message with such bytes
  // still give a document.
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void ReportRunEnd(const HostContext& host, const HostOptions& options, RunClock::time_point started, int code,
                  const std::string& message, bool ran) {
  if (ran) WriteMovedWholeNotices(host);
  if (options.summaryPath.empty()) return;
  // Taken before the document is built, so writing the summary is not part of the time.
  const double seconds = std::chrono::duration<double>(RunClock::now() - started).count();
  const std::string failed =
      ReplaceFile(options.summaryPath, SummaryDocument(code, message, options.dryRun, seconds, ran));
  // A summary that could not be written is only announced here; the code passed in stays as it is.
  if (!failed.empty()) WriteStandardError(host, "--summary " + options.summaryPath + ": " + failed);
}

}  // namespace veltramo
