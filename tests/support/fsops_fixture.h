// Test fixtures for the file-system operations: a drive of a chosen kind
// holding a small tree, installed as C: with standard output captured, and
// a view of the drive through the DOS services themselves.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "fsops/entry_info.h"
#include "runtime/run_settings.h"
#include "platform/dos_services.h"
#include "support/drive_factories.h"
#include "support/test_support.h"

namespace veltramo::testing {

class FsopsDrive {
 public:
  FsopsDrive(const DriveFactory& factory, const std::vector<FixtureEntry>& entries,
             const std::string& currentDirectory = "C:\\") {
    Install(factory.make(entries, scratch_), currentDirectory);
  }
  explicit FsopsDrive(std::unique_ptr<Drive> drive, const std::string& currentDirectory = "C:\\") {
    Install(std::move(drive), currentDirectory);
  }
  std::string& output() { return output_; }
  DosServices& services() { return services_; }
  TempDir& scratch() { return scratch_; }

 private:
  void Install(std::unique_ptr<Drive> drive, const std::string& currentDirectory) {
    services_.MapDrive('C', std::move(drive));
    EXPECT_EQ(services_.SetCurrent('C', currentDirectory), kDosOk) << currentDirectory;
    services_.SetOutput([this](std::string_view bytes) {
      output_.append(bytes);
      return kDosOk;
    });
    installed_ = std::make_unique<ScopedDosServices>(services_);
    Settings() = RunSettings{};
    Settings().verbose = true;
    EntryRecord() = EntryInfo{};
  }

  TempDir scratch_;
  std::string output_;
  DosServices services_;
  std::unique_ptr<ScopedDosServices> installed_;
};

inline FixtureEntry Dir(const std::string& path, uint8_t attributes = 0) {
  return FixtureEntry{path, true, "", attributes};
}
inline FixtureEntry File(const std::string& path, const std::string& content = "x", uint8_t attributes = 0) {
  return FixtureEntry{path, false, content, attributes};
}

// The drive of real temporary host directories.
inline DriveFactory HostDirectoryFactory() {
  for (const DriveFactory& factory : AllDriveFactories()) {
    if (factory.name == "HostDirectory") return factory;
  }
  ADD_FAILURE() << "no host-directory drive factory";
  return {};
}

// The names of a directory in listing order, without "." and ".." (mask 37h).
inline std::vector<std::string> Listed(const std::string& dir) {
  std::vector<std::string> names;
  for (Outcome<std::string> name = NextName(dir + "\\*.*", kMaskAllButVolume); !name.value.empty();
       name = NextName()) {
    if (name.value != "." && name.value != "..") names.push_back(name.value);
  }
  return names;
}

inline void CollectTree(const std::string& dir, std::vector<std::string>* lines) {
  for (const std::string& name : Listed(dir)) {
    const std::string path = dir + "\\" + name;
    const FindData entry = FirstMatch(path, kMaskAllButVolume).value;
    if (entry.attribute & kAttrDirectory) {
      lines->push_back("D " + path + "\n");
      CollectTree(path, lines);
    } else {
      lines->push_back("F " + path + " " + std::to_string(entry.size) + "\n");
    }
  }
}

// Every entry below `dir` as a sorted line "D C:\T" or "F C:\T\A.TXT 5" (with its size), as DOS sees it.
inline std::string DosTree(const std::string& dir = "C:") {
  std::vector<std::string> lines;
  CollectTree(dir, &lines);
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

// Each text as a verbose line: "[V] ", the text, CR LF.
inline std::string VerboseLines(std::initializer_list<std::string> texts) {
  std::string lines;
  for (const std::string& text : texts) lines += "[V] " + text + "\r\n";
  return lines;
}

}  // namespace veltramo::testing
