/*
 * Each helper builds one shell command for RunShell; conversion and hashing throw on a nonzero
 * status, while the other two let the caller judge it.
 */
#include "support/vm_disks.h"

#include <stdexcept>

#include "support/fat_images.h"

namespace veltramo::testing {

bool QemuToolsAvailable() {
  std::string output;
  return RunShell("command -v qemu-img && command -v qemu-nbd", &output) == 0;
}

void ConvertImage(const std::string& from, const std::string& to, const std::string& format,
                  const std::string& options) {
  std::string output;
  // Empty options must drop -o too, or it would take the quoted source path as its argument.
  const std::string command = "qemu-img convert -O " + format + (options.empty() ? "" : " -o " + options) + " '" +
                              from + "' '" + to + "'";
  if (RunShell(command, &output) != 0) throw std::runtime_error(command + " failed: " + output);
}

int CheckImage(const std::string& path, std::string* report) { return RunShell("qemu-img check '" + path + "'", report); }

std::string Sha256(const std::string& path) {
  std::string output;
  // Hashing standard input keeps the file name out of the output, so the 64 hex digits come first,
  // before "  -".
  if (RunShell("sha256sum < '" + path + "'", &output) != 0) throw std::runtime_error("sha256sum failed: " + output);
  return output.substr(0, 64);
}

}  // namespace veltramo::testing
