// Virtual machine disks made at test time from raw images with qemu-img.
#pragma once

#include <string>

namespace veltramo::testing {

// True when qemu-img and qemu-nbd can be run.
bool QemuToolsAvailable();
// True under continuous integration, where a missing tool fails the test.
bool UnderCi();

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
