/*
 * Turns a recorded run into a set of disk states that a power cut could have left, and judges what
 * fsck.fat says of them. The hooks from Log() collect writes and number their epochs; CrashStates
 * proposes combinations of them, and Planner drops those that leave bytes already seen. A
 * CrashState holds only indexes into the recording, so ApplyCrashState needs the same recording
 * and a fresh copy of the base image. OnlyCrashLeftovers works on report text alone.
 */
#include "support/crash_states.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace veltramo::testing {

namespace {

constexpr uint32_t kPiece = 512;

uint32_t PieceCount(const RecordedWrite& write) {
  return static_cast<uint32_t>((write.bytes.size() + kPiece - 1) / kPiece);
}

// The last piece may be short: a 700-byte write has two pieces, the second of 188 bytes. The view
// points into `write`, which must outlive it.
std::string_view PieceOf(const RecordedWrite& write, uint32_t piece) {
  return std::string_view(write.bytes).substr(size_t{piece} * kPiece, kPiece);
}

class File {
 public:
  File(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
  }
  ~File() { ::close(fd_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Returns fewer bytes than asked near the end of the file and none past it, so a piece the run
  // appended is compared with a short or empty string and counts as changed.
  std::string Read(uint64_t offset, size_t size) const {
    std::string bytes(size, '\0');
    const ssize_t got = ::pread(fd_, bytes.data(), size, static_cast<off_t>(offset));
    if (got < 0) throw std::runtime_error("cannot read the base image");
    bytes.resize(static_cast<size_t>(got));
    return bytes;
  }
  void Write(uint64_t offset, std::string_view bytes) const {
    if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("cannot write a crash state");
    }
  }

 private:
  int fd_;
};

// Builds the states and gives each distinct one once.
class Planner {
 public:
  Planner(const WriteRecording& recording, const std::string& base) : writes_(recording.writes()), base_(base, O_RDONLY) {
    // The pieces each write changes, with every write before it made.
    std::unordered_map<uint64_t, size_t> current;
    for (const RecordedWrite& write : writes_) {
      std::vector<uint32_t> changed;
      for (uint32_t piece = 0; piece < PieceCount(write); ++piece) {
        const uint64_t at = write.offset + uint64_t{piece} * kPiece;
        const size_t hash = std::hash<std::string_view>{}(PieceOf(write, piece));
        // The key is the absolute offset, so a piece is compared with what the latest earlier
        // write put there, or with the base if none did. A write that repeats the bytes of the one
        // before it has no changed pieces.
        const auto found = current.find(at);
        const size_t before = found != current.end() ? found->second : BaseHash(at);
        if (hash != before) changed.push_back(piece);
        current[at] = hash;
      }
      changed_.push_back(std::move(changed));
    }
  }

  const std::vector<uint32_t>& Changed(size_t write) const { return changed_[write]; }

  void Add(CrashKind kind, std::vector<CrashState::Made> made) {
    // A later write must replace an earlier one at the same offset, both in `disk` here and when
    // ApplyCrashState replays the stored list in its order.
    std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.write < b.write; });
    std::map<uint64_t, size_t> disk;
    for (const CrashState::Made& m : made) {
      const RecordedWrite& write = writes_[m.write];
      auto put = [&](uint32_t piece) {
        disk[write.offset + uint64_t{piece} * kPiece] = std::hash<std::string_view>{}(PieceOf(write, piece));
      };
      if (m.pieces.empty()) {
        for (uint32_t piece = 0; piece < PieceCount(write); ++piece) put(piece);
      } else {
        for (const uint32_t piece : m.pieces) put(piece);
      }
    }
    std::string key;
    for (const auto& [at, hash] : disk) {
      // Pieces that end as the base has them stay out of the key, so a write undone by a later one
      // gives the same key as no write at all. The map sorts by offset, so equal contents give
      // equal keys whichever writes made them.
      if (hash == BaseHash(at)) continue;
      key.append(reinterpret_cast<const char*>(&at), sizeof at);
      key.append(reinterpret_cast<const char*>(&hash), sizeof hash);
    }
    if (!seen_.insert(key).second) return;
    states_.push_back(CrashState{kind, std::move(made)});
  }

  std::vector<CrashState> Take() { return std::move(states_); }

 private:
  size_t BaseHash(uint64_t at) {
    const auto found = baseHashes_.find(at);
    if (found != baseHashes_.end()) return found->second;
    const size_t hash = std::hash<std::string_view>{}(base_.Read(at, kPiece));
    baseHashes_[at] = hash;
    return hash;
  }

  // The recording must outlive the planner and gain no writes meanwhile, as changed_ gets one
  // entry per write at construction only.
  const std::vector<RecordedWrite>& writes_;
  File base_;
  std::vector<std::vector<uint32_t>> changed_;
  std::unordered_map<uint64_t, size_t> baseHashes_;
  std::set<std::string> seen_;
  std::vector<CrashState> states_;
};

std::vector<CrashState::Made> Whole(size_t from, size_t to) {
  std::vector<CrashState::Made> made;
  for (size_t w = from; w < to; ++w) made.push_back({w, {}});
  return made;
}

}  // namespace

WriteLog WriteRecording::Log() {
  WriteLog log;
  log.wrote = [this](uint64_t offset, const void* data, size_t size) {
    writes_.push_back(RecordedWrite{offset, std::string(static_cast<const char*>(data), size), epoch_});
  };
  log.synced = [this] {
    // A barrier with no write since the last one starts no new epoch: write, sync, sync, write
    // gives epochs 0 and 1.
    if (!writes_.empty() && writes_.back().epoch == epoch_) ++epoch_;
  };
  return log;
}

const char* KindName(CrashKind kind) {
  switch (kind) {
    case CrashKind::kPrefix: return "prefix";
    case CrashKind::kReordered: return "reordered";
    case CrashKind::kTorn: return "torn";
  }
  return "?";
}

// Folds the leading whole writes into one range and lists the others singly, counting from 1 where
// Made::write counts from 0. Writes 0 and 1 whole plus pieces 0 and 2 of write 3 read as "1-2, 4
// (..., pieces 0 2)".
std::string CrashState::Describe(const WriteRecording& recording) const {
  std::ostringstream text;
  text << KindName(kind) << " state of " << recording.writes().size() << " writes: made ";
  size_t whole = 0;
  while (whole < made.size() && made[whole].write == whole && made[whole].pieces.empty()) ++whole;
  text << (whole == 0 ? "none" : "1-" + std::to_string(whole));
  for (size_t i = whole; i < made.size(); ++i) {
    const Made& m = made[i];
    const RecordedWrite& write = recording.writes()[m.write];
    text << ", " << m.write + 1 << " (epoch " << write.epoch << ", " << write.bytes.size() << " bytes at " << write.offset;
    if (!m.pieces.empty()) {
      text << ", pieces";
      for (const uint32_t piece : m.pieces) text << " " << piece;
    }
    text << ")";
  }
  return text.str();
}

std::vector<CrashState> CrashStates(const WriteRecording& recording, const std::string& base, const CrashPlan& plan) {
  const std::vector<RecordedWrite>& writes = recording.writes();
  Planner planner(recording, base);
  // Prefixes go in first, so a state that a plain kill could also leave is named a prefix. k runs
  // from 0, the untouched base, to writes.size(), the finished run.
  for (size_t k = 0; k <= writes.size(); ++k) planner.Add(CrashKind::kPrefix, Whole(0, k));
  std::mt19937 random(plan.seed);
  for (size_t first = 0; first < writes.size();) {
    size_t end = first;
    while (end < writes.size() && writes[end].epoch == writes[first].epoch) ++end;
    // Earlier epochs lie behind a completed barrier, so each state below has them whole; writes of
    // later epochs are absent.
    const std::vector<CrashState::Made> before = Whole(0, first);
    auto with = [&](std::vector<CrashState::Made> extra) {
      std::vector<CrashState::Made> made = before;
      made.insert(made.end(), extra.begin(), extra.end());
      return made;
    };
    // In an epoch of writes 3, 4 and 5, `left` = 4 gives {3, 5} and {4}. An epoch of one write is
    // skipped, as both results would be prefixes.
    for (size_t left = first; left < end && end - first > 1; ++left) {
      std::vector<CrashState::Made> others = Whole(first, end);
      others.erase(others.begin() + static_cast<std::ptrdiff_t>(left - first));
      planner.Add(CrashKind::kReordered, with(others));
      planner.Add(CrashKind::kReordered, with({{left, {}}}));
    }
    for (size_t w = first; w < end; ++w) {
      const std::vector<uint32_t>& changed = planner.Changed(w);
      // One changed piece is either there or not, which whole writes already cover. Two or more
      // also keep `allBut` from being empty, which would mean the whole write.
      if (changed.size() < 2) continue;
      // Changed pieces 0, 3 and 5 give {0} and {3, 5}, then {3} and {0, 5}, then {5} and {0, 3}.
      // Writes of the epoch before w are whole, those after it absent.
      for (size_t i = 0; i < changed.size(); ++i) {
        std::vector<uint32_t> allBut = changed;
        allBut.erase(allBut.begin() + static_cast<std::ptrdiff_t>(i));
        std::vector<CrashState::Made> made = with(Whole(first, w));
        made.push_back({w, {changed[i]}});
        planner.Add(CrashKind::kTorn, made);
        made.back().pieces = allBut;
        planner.Add(CrashKind::kTorn, made);
      }
    }
    for (int r = 0; r < plan.randomSubsetsPerEpoch && end - first > 1; ++r) {
      std::vector<CrashState::Made> subset;
      bool torn = false;
      for (size_t w = first; w < end; ++w) {
        if (random() % 2 == 0) continue;
        CrashState::Made m{w, {}};
        const std::vector<uint32_t>& changed = planner.Changed(w);
        if (changed.size() >= 2 && random() % 3 == 0) {
          for (const uint32_t piece : changed) {
            if (random() % 2 == 0) m.pieces.push_back(piece);
          }
          // An empty list would read as the whole write, and a full one would leave nothing torn,
          // so both become the first changed piece alone.
          if (m.pieces.empty() || m.pieces.size() == changed.size()) m.pieces = {changed.front()};
          torn = true;
        }
        subset.push_back(m);
      }
      planner.Add(torn ? CrashKind::kTorn : CrashKind::kReordered, with(subset));
    }
    first = end;
  }
  return planner.Take();
}

void ApplyCrashState(const std::string& image, const WriteRecording& recording, const CrashState& state) {
  const File file(image, O_WRONLY);
  for (const CrashState::Made& m : state.made) {
    const RecordedWrite& write = recording.writes()[m.write];
    if (m.pieces.empty()) {
      file.Write(write.offset, write.bytes);
      continue;
    }
    for (const uint32_t piece : m.pieces) file.Write(write.offset + uint64_t{piece} * kPiece, PieceOf(write, piece));
  }
}

// Takes two passes: the first gathers the paths named in shared-cluster findings, the second holds
// each line past the banner against the accepted messages. Follow-up messages name a single path
// and count as leftovers only if the first pass knows it. One line that fits nothing gives false;
// a report with no line past the banner gives true.
bool OnlyCrashLeftovers(const std::string& report) {
  std::vector<std::string> lines;
  std::stringstream text(report);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  std::set<std::string> shared;     // paths fsck found sharing clusters
  std::set<std::string> truncated;  // the second of each such pair
  for (size_t i = 0; i + 3 < lines.size(); ++i) {
    const std::string& first = lines[i];
    // The finding spans four lines: one path with "  and" behind it, the other path, then two
    // fixed texts. The 5 characters cut off are that "  and".
    if (first.size() > 5 && first.ends_with("  and") && lines[i + 2] == "  share clusters." &&
        lines[i + 3] == "  Truncating second to 0 bytes.") {
      shared.insert(first.substr(0, first.size() - 5));
      shared.insert(lines[i + 1]);
      truncated.insert(lines[i + 1]);
    }
  }
  auto is = [&](size_t i, const std::string& line) { return i < lines.size() && lines[i] == line; };
  for (size_t i = 1; i < lines.size(); ++i) {  // past the banner
    const std::string& line = lines[i];
    if (line.empty() || line == "Leaving filesystem unchanged." || line.find(" files, ") != std::string::npos ||
        line.rfind("Reclaimed ", 0) == 0 || line.rfind("Free cluster summary uninitialized", 0) == 0) {
      continue;
    }
    // A finding of several lines is matched as a unit: i moves to its last line and the loop steps
    // past it. If the expected next line is missing, the later tests get their turn.
    if (line.rfind("Dirty bit is set.", 0) == 0 && is(i + 1, " Automatically removing dirty bit.")) {
      ++i;
    } else if (line == "FATs differ but appear to be intact." && is(i + 1, "  Using first FAT.")) {
      ++i;
    } else if (line.rfind("Orphaned long file name part ", 0) == 0 && is(i + 1, "  Auto-deleting.")) {
      ++i;  // the first piece's part of a long name written across two
    } else if (line.rfind("Long filename fragment ", 0) == 0 && line.ends_with(" found outside a LFN sequence.") &&
               is(i + 1, "  (Maybe the start bit is missing on the last fragment)") &&
               is(i + 2, "  Not auto-correcting this.")) {
      i += 2;  // the last piece's part of a long name erased across two
    } else if (line.ends_with("  and") && shared.count(line.substr(0, line.size() - 5)) != 0) {
      i += 3;
    } else if (truncated.count(line) != 0 && i + 2 < lines.size() && lines[i + 1].rfind("  File size is ", 0) == 0 &&
               lines[i + 1].ends_with(" bytes, cluster chain length is 0 bytes.") &&
               is(i + 2, "  Truncating file to 0 bytes.")) {
      i += 2;
    } else if (shared.count(line) != 0 && is(i + 1, "  Invalid '..' entry in the second slot. Fixing.")) {
      ++i;  // a directory in two parents, whose ".." names the one it moved to
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace veltramo::testing
