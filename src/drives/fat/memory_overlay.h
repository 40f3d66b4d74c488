// A dry run's view of an image: reads come from the image, opened
// read-only, until a write covers them; every write stays in memory.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "drives/fat/block_device.h"

namespace veltramo {

class MemoryOverlay : public BlockDevice {
 public:
  explicit MemoryOverlay(std::unique_ptr<BlockDevice> image) : image_(std::move(image)) {}

  uint64_t size() const override { return image_->size(); }
  bool ReadAt(uint64_t offset, void* buffer, size_t size) override;
  bool WriteAt(uint64_t offset, const void* data, size_t size) override;
  bool Flush() override { return true; }

 private:
  static constexpr uint64_t kBlock = 512;
  // The block's bytes as the run has made them, read from the image first.
  std::vector<uint8_t>* Block(uint64_t index);

  std::unique_ptr<BlockDevice> image_;
  std::map<uint64_t, std::vector<uint8_t>> written_;  // by block index
};

}  // namespace veltramo
