/*
 * Keeps a private copy of each 512-byte block a write touches, in a map that WriteAt fills through
 * Block and ReadAt lays over the image, so reads see earlier writes.
 */
#include "drives/fat/memory_overlay.h"

#include <algorithm>
#include <cstring>

namespace veltramo {

std::vector<uint8_t>* MemoryOverlay::Block(uint64_t index) {
  auto found = written_.find(index);
  if (found != written_.end()) return &found->second;
  std::vector<uint8_t> bytes(kBlock);
  // The block must start inside the image, or the unsigned subtraction below wraps. In a 1300-byte
  // image, block 2 starts at 1024: 276 bytes are read and the other 236 stay zero.
  const uint64_t start = index * kBlock;
  // The image may end inside its last block.
  const size_t inside = static_cast<size_t>(std::min<uint64_t>(kBlock, image_->size() - start));
  if (!image_->ReadAt(start, bytes.data(), inside)) return nullptr;
  return &written_.emplace(index, std::move(bytes)).first->second;
}

bool MemoryOverlay::ReadAt(uint64_t offset, void* buffer, size_t size) {
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t end = offset + size;
  // Runs of blocks nobody wrote are read from the image in one request.
  while (offset < end) {
    const uint64_t index = offset / kBlock;
    const uint64_t blockEnd = std::min(end, (index + 1) * kBlock);
    const auto held = written_.find(index);
    if (held != written_.end()) {
      std::memcpy(out, held->second.data() + (offset - index * kBlock), blockEnd - offset);
      out += blockEnd - offset;
      offset = blockEnd;
      continue;
    }
    // Block `index` is not held, so `next` lies beyond it and the run is never empty. With only
    // block 5 held, a read of 0-4096 takes 0-2560 from the image, 2560-3072 from memory, then the
    // rest from the image.
    const auto next = written_.lower_bound(index);
    const uint64_t runEnd = next == written_.end() ? end : std::min(end, next->first * kBlock);
    if (!image_->ReadAt(offset, out, static_cast<size_t>(runEnd - offset))) return false;
    out += runEnd - offset;
    offset = runEnd;
  }
  return true;
}

bool MemoryOverlay::WriteAt(uint64_t offset, const void* data, size_t size) {
  const auto* in = static_cast<const uint8_t*>(data);
  const uint64_t end = offset + size;
  while (offset < end) {
    const uint64_t index = offset / kBlock;
    const uint64_t blockEnd = std::min(end, (index + 1) * kBlock);
    std::vector<uint8_t>* block = Block(index);
    // Blocks already changed by this write stay changed.
    if (block == nullptr) return false;
    std::memcpy(block->data() + (offset - index * kBlock), in, blockEnd - offset);
    in += blockEnd - offset;
    offset = blockEnd;
  }
  return true;
}

}  // namespace veltramo
