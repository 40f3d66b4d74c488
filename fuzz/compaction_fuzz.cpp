// The input is a disk image holding a mail spool, KOVA.CTL in its root. The
// whole program runs on it as drive C: with the command tail "30 /v"; then
// the image is opened again and walked. An image that the program could
// open must open again after its run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "platform/fat/fat_image_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltramo;
  const fuzzing::MemoryImage image(data, size);
  const int code = fuzzing::RunQuietly({"--drive", "C=" + image.path(), "30 /v"});
  // Exit code 2: the image was refused before the run, and nothing written.
  if (code == 2) return 0;
  FatImageOptions options;
  options.clock = fuzzing::FixedNow;
  const ImageOpenResult reopened = OpenFatImage(image.path(), 0, options);
  if (!reopened.drive) {
    std::fprintf(stderr, "the image no longer opens after the run: %s\n", reopened.error.c_str());
    std::abort();
  }
  fuzzing::WalkDrive(*reopened.drive);
  return 0;
}
