/*
 * Keeps a directory tree in memory and answers DOS calls on it. Each directory has a vector of
 * slots, which fixes the order of its entries, and a map from name to slot index, which finds them
 * quickly. Fixture calls and DOS calls both walk down from the root with Directory(), then add
 * through Append() or remove through Take(). A removed entry leaves an empty slot behind, so the
 * indexes in the map and the positions given to a caller stay valid while a directory is being
 * changed.
 */
#include "support/memory_drive.h"

#include <algorithm>
#include <cstring>

namespace veltramo {

namespace {

// Empty pieces are dropped, so "/A//B/" gives the parts A and B, and "" gives no parts at all,
// which is the root.
DosPath Split(const std::string& path) {
  DosPath result;
  size_t start = 0;
  while (start < path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start) result.parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// Holds its own copy of the content, so a file that is open can still be read after its entry is
// deleted or renamed.
class MemoryInputFile : public InputFile {
 public:
  explicit MemoryInputFile(std::string content) : content_(std::move(content)) {}
  DosResult<size_t> Read(char* buffer, size_t size) override {
    // The position stops at the size, so the subtraction cannot wrap. At the end of the file the
    // count is 0 with kDosOk, not an error.
    const size_t count = std::min(size, content_.size() - position_);
    std::memcpy(buffer, content_.data() + position_, count);
    position_ += count;
    return {count, kDosOk};
  }

 private:
  std::string content_;
  size_t position_ = 0;
};

}  // namespace

MemoryDrive::MemoryDrive(uint32_t clusterSize) : clusterSize_(clusterSize) {
  root_.data.attribute = kAttrDirectory;
}

MemoryDrive::~MemoryDrive() = default;

// Follows the parts one at a time from the root; an empty path gives the root itself. Names must
// match exactly, case included. The result is null when a part is missing or is a file.
const MemoryDrive::Node* MemoryDrive::Directory(const DosPath& dir) const {
  const Node* node = &root_;
  for (const std::string& part : dir.parts) {
    const auto found = node->byName.find(part);
    if (found == node->byName.end()) return nullptr;
    node = node->children[found->second].node.get();
    if (!(node->data.attribute & kAttrDirectory)) return nullptr;
  }
  return node;
}

MemoryDrive::Node* MemoryDrive::Directory(const DosPath& dir) {
  // Casting const away is allowed here because this overload runs on a drive that is not const.
  return const_cast<Node*>(static_cast<const MemoryDrive*>(this)->Directory(dir));
}

// The root has no entry in a parent, so it gives null, as does a path whose parent is missing.
MemoryDrive::Node* MemoryDrive::Entry(const DosPath& path) {
  if (path.IsRoot()) return nullptr;
  Node* parent = Directory(path.Parent());
  if (parent == nullptr) return nullptr;
  const auto found = parent->byName.find(path.Last());
  return found == parent->byName.end() ? nullptr : parent->children[found->second].node.get();
}

// The index is taken before the push, when the size is that of the new slot. The name must not be
// in the directory yet: a second one would take over the map entry and leave the first node listed
// but out of reach by name.
void MemoryDrive::Append(Node& parent, std::unique_ptr<Node> node) {
  parent.byName[node->data.name] = parent.children.size();
  parent.children.push_back(Slot{std::move(node)});
}

// The name must be present, since the lookup is used unchecked. The slot stays in the vector with
// a null node. firstLive then moves past the empty slots at the front: with A, B and C, removing B
// leaves it at 0, and removing A after that takes it to 2. This spares a scan from walking over a
// long run of removed entries.
std::unique_ptr<MemoryDrive::Node> MemoryDrive::Take(Node& parent, const std::string& name) {
  const auto found = parent.byName.find(name);
  std::unique_ptr<Node> node = std::move(parent.children[found->second].node);
  parent.byName.erase(found);
  while (parent.firstLive < parent.children.size() && !parent.children[parent.firstLive].node) {
    ++parent.firstLive;
  }
  return node;
}

// Refuses the root, a missing parent and a name already in use; the node is then dropped and the
// tree stays as it was.
bool MemoryDrive::Add(const std::string& path, std::unique_ptr<Node> node) {
  const DosPath dosPath = Split(path);
  if (dosPath.IsRoot()) return false;
  Node* parent = Directory(dosPath.Parent());
  if (parent == nullptr || parent->byName.count(dosPath.Last()) != 0) return false;
  node->data.name = dosPath.Last();
  Append(*parent, std::move(node));
  return true;
}

bool MemoryDrive::AddDirectory(const std::string& path, uint8_t attributes, uint16_t date, uint16_t time) {
  auto node = std::make_unique<Node>();
  node->data.attribute = static_cast<uint8_t>(attributes | kAttrDirectory);
  node->data.date = date;
  node->data.time = time;
  return Add(path, std::move(node));
}

bool MemoryDrive::AddFile(const std::string& path, const std::string& content, uint8_t attributes,
                          uint16_t date, uint16_t time) {
  auto node = std::make_unique<Node>();
  // The directory bit is cleared because the other methods tell files from directories by that bit
  // alone.
  node->data.attribute = static_cast<uint8_t>(attributes & ~kAttrDirectory);
  node->data.date = date;
  node->data.time = time;
  node->data.size = static_cast<uint32_t>(content.size());
  node->content = content;
  return Add(path, std::move(node));
}

// A directory's line comes before those of its contents, and empty slots are skipped. Attribute,
// date and time are printed as decimal words.
void MemoryDrive::DescribeInto(const Node& dir, const std::string& prefix, std::string* out) {
  for (const Slot& slot : dir.children) {
    if (!slot.node) continue;
    const FindData& data = slot.node->data;
    const std::string path = prefix + data.name;
    if (data.attribute & kAttrDirectory) {
      *out += "D " + path + "\n";
      DescribeInto(*slot.node, path + "/", out);
    } else {
      *out += "F " + path + " " + std::to_string(data.size) + " " + std::to_string(data.attribute) + " " +
              std::to_string(data.date) + " " + std::to_string(data.time) + "\n";
    }
  }
}

std::string MemoryDrive::Describe() const {
  std::string out;
  DescribeInto(root_, "", &out);
  return out;
}

// The pointer leads into the node, so it holds until that entry is removed. A directory gives an
// empty string, not null.
const std::string* MemoryDrive::Content(const std::string& path) const {
  const DosPath dosPath = Split(path);
  if (dosPath.IsRoot()) return nullptr;
  const Node* parent = Directory(dosPath.Parent());
  if (parent == nullptr) return nullptr;
  const auto found = parent->byName.find(dosPath.Last());
  return found == parent->byName.end() ? nullptr : &parent->children[found->second].node->content;
}

// Below the root, positions 0 and 1 are the dot entries and slot i is position i + 2; in the root,
// slot i is position i. If a subdirectory's first entry was removed, asking for position 2 gives
// the entry at position 3. The position returned is the one found, so a caller can go on from the
// next.
DosResult<DirectorySlot> MemoryDrive::EntryAtOrAfter(const DosPath& dir, uint32_t position) {
  const Node* node = Directory(dir);
  if (node == nullptr) return {{}, kDosPathNotFound};
  const uint32_t dots = dir.IsRoot() ? 0 : 2;
  if (position < dots) {
    // Both dot entries carry the date and time of this directory, ".." too.
    FindData dot = node->data;
    dot.attribute = kAttrDirectory;
    dot.size = 0;
    dot.name = position == 0 ? "." : "..";
    return {DirectorySlot{position, dot}, kDosOk};
  }
  for (size_t i = std::max<size_t>(position - dots, node->firstLive); i < node->children.size(); ++i) {
    if (node->children[i].node) {
      return {DirectorySlot{static_cast<uint32_t>(i + dots), node->children[i].node->data}, kDosOk};
    }
  }
  return {{}, kDosNoMoreFiles};
}

DosResult<FindData> MemoryDrive::Lookup(const DosPath& path) {
  if (path.IsRoot()) return {{}, kDosFileNotFound};
  if (Directory(path.Parent()) == nullptr) return {{}, kDosPathNotFound};
  const Node* node = Entry(path);
  if (node == nullptr) return {{}, kDosFileNotFound};
  return {node->data, kDosOk};
}

DosError MemoryDrive::MakeDirectory(const DosPath& path) {
  Node* parent = Directory(path.Parent());
  if (parent == nullptr) return kDosPathNotFound;
  if (parent->byName.count(path.Last()) != 0) return kDosAccessDenied;
  auto node = std::make_unique<Node>();
  node->data = FindData{kAttrDirectory, nowTime_, nowDate_, 0, path.Last()};
  Append(*parent, std::move(node));
  return kDosOk;
}

DosError MemoryDrive::RemoveDirectory(const DosPath& path) {
  Node* node = Entry(path);
  if (node == nullptr || !(node->data.attribute & kAttrDirectory)) return kDosPathNotFound;
  // The map is asked and not the vector, which still holds the slots of removed entries.
  if (!node->byName.empty()) return kDosAccessDenied;
  Take(*Directory(path.Parent()), path.Last());
  return kDosOk;
}

DosError MemoryDrive::DeleteFile(const DosPath& path) {
  Node* node = Entry(path);
  if (node == nullptr) return kDosFileNotFound;
  if (node->data.attribute & kAttrDirectory) return kDosAccessDenied;
  Take(*Directory(path.Parent()), path.Last());
  return kDosOk;
}

// Each check comes before Take(), so a refused rename changes nothing. The node moves with its
// content and subtree and goes last in the target, even within one directory. Renaming an entry to
// its own name is refused, as that name is still in use. The target pointer survives Take(), which
// empties a slot but moves no node.
DosError MemoryDrive::Rename(const DosPath& from, const DosPath& to) {
  if (Entry(from) == nullptr) return kDosFileNotFound;
  Node* target = Directory(to.Parent());
  if (target == nullptr) return kDosPathNotFound;
  if (target->byName.count(to.Last()) != 0) return kDosAccessDenied;
  std::unique_ptr<Node> node = Take(*Directory(from.Parent()), from.Last());
  node->data.name = to.Last();
  Append(*target, std::move(node));
  return kDosOk;
}

DosResult<std::unique_ptr<InputFile>> MemoryDrive::OpenForInput(const DosPath& path) {
  const Node* node = Entry(path);
  if (node == nullptr) return {nullptr, kDosFileNotFound};
  if (node->data.attribute & kAttrDirectory) return {nullptr, kDosAccessDenied};
  return {std::make_unique<MemoryInputFile>(node->content), kDosOk};
}

DiskSpace MemoryDrive::FreeSpace() {
  DiskSpace space;
  space.bytesPerSector = 512;
  // The default cluster size of 32768 gives 64 sectors. The cluster counts are fixed and do not
  // follow what the drive holds.
  space.sectorsPerCluster = static_cast<uint16_t>(clusterSize_ / 512);
  space.freeClusters = 0xFFFF;
  space.totalClusters = 0xFFFF;
  return space;
}

}  // namespace veltramo
