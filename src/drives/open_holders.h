// The processes that hold a file open, as the host shows them (on Linux the
// descriptors in /proc). An emulator takes no lock on the disk or folder it
// uses; its open files are what tells that it runs. A host without /proc,
// and the processes of other users when the program does not run as root,
// show nothing: the scan then finds no holder.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace veltramo {

struct OpenHolder {
  pid_t pid = 0;
  std::string name;  // the process's own name ("dosbox")
  std::string file;  // the file it holds, as it named it
};

// A process other than this one and its children (the qemu-nbd it starts)
// that holds `image` open (for a device, any node of the same device);
// `writersOnly`: only one that may write to it.
std::optional<OpenHolder> ImageHolder(const struct stat& image, bool writersOnly);

// A process other than this one and its children that holds open a file or
// directory at or below the folder `root`. Its current or root directory
// alone is no tie: a shell started there holds nothing open.
std::optional<OpenHolder> FolderHolder(const struct stat& root);

// The processes the scan passes over unasked as the kernel's own, sorted;
// none on a host that does not show them.
std::vector<pid_t> KernelThreads();

// "process 1234 (dosbox)".
std::string HolderText(const OpenHolder& holder);

// The parent of process `pid`, and its arguments; 0 and none when the host
// does not show them.
pid_t ParentOf(pid_t pid);
std::vector<std::string> CommandLineOf(pid_t pid);

}  // namespace veltramo
