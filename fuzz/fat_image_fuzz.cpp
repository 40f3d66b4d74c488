// The input is a disk image. It is opened as a drive and every directory of
// it is walked: listed, looked up entry by entry, each file read to its end.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "drives/fat/fat_image_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltramo;
  const fuzzing::MemoryImage image(data, size);
  FatImageOptions options;
  options.clock = fuzzing::FixedNow;
  ImageOpenResult opened = OpenFatImage(image.path(), 0, options);
  if (opened.drive) fuzzing::WalkDrive(*opened.drive);
  return 0;
}
