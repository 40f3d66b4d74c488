// Builds the same small tree on every kind of drive, so one set of DOS
// service cases can run against all of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/drive.h"
#include "support/test_support.h"

namespace veltramo::testing {

// One entry of a fixture tree. `path` uses "/" between 8.3 names.
struct FixtureEntry {
  std::string path;
  bool directory = false;
  std::string content;
  uint8_t attributes = 0;  // kAttrReadOnly, kAttrHidden, kAttrSystem
};

struct DriveFactory {
  std::string name;
  // Makes a drive holding the entries, using `scratch` for its files.
  std::function<std::unique_ptr<Drive>(const std::vector<FixtureEntry>&, TempDir& scratch)> make;
};

inline void PrintTo(const DriveFactory& factory, std::ostream* out) { *out << factory.name; }

std::vector<DriveFactory> AllDriveFactories();

}  // namespace veltramo::testing
