// Virtual machine disks made at test time from raw images with qemu-img.
#pragma once

#include <string>

#include "support/fat_images.h"

namespace veltramo::testing {

// True when qemu-img and qemu-nbd can be run.
bool QemuToolsAvailable();

// In a test body or SetUp: without qemu-img and qemu-nbd the test fails
// under CI (CI=true) and is skipped, with the reason, elsewhere.
#define VELTRAMO_REQUIRE_QEMU_TOOLS()                                                                 \
  do {                                                                                                \
    if (!::veltramo::testing::QemuToolsAvailable()) {                                                 \
      if (::veltramo::testing::UnderCi()) GTEST_FAIL() << "qemu-img or qemu-nbd missing";             \
      GTEST_SKIP() << "qemu-img or qemu-nbd missing (Debian package qemu-utils; scripts/setup.sh)";   \
    }                                                                                                 \
  } while (false)

// qemu-img convert of `from` into `format` ("qcow2", "vdi", "raw", ...)
// with its `options` ("subformat=monolithicFlat"); throws
// std::runtime_error when it fails.
void ConvertImage(const std::string& from, const std::string& to, const std::string& format,
                  const std::string& options = "");
// qemu-img check's exit status and output in `report` (0: no errors, no leaks).
int CheckImage(const std::string& path, std::string* report);
// The SHA-256 of a file, in hex.
std::string Sha256(const std::string& path);

}  // namespace veltramo::testing
