#include "drives/fat/nbd_export.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libnbd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <unordered_map>
#include <optional>
#include <vector>

#include "drives/open_holders.h"

extern char** environ;

namespace veltramo {

namespace {

// libnbd, loaded on the first VM disk: linked in, it and the TLS and XML
// libraries it brings cost every run a few milliseconds at start, and most
// runs never open a VM disk.
struct LibNbd {
  decltype(&::nbd_create) create = nullptr;
  decltype(&::nbd_close) close = nullptr;
  decltype(&::nbd_shutdown) shutdown = nullptr;
  decltype(&::nbd_connect_socket) connectSocket = nullptr;
  decltype(&::nbd_get_size) getSize = nullptr;
  decltype(&::nbd_is_read_only) isReadOnly = nullptr;
  decltype(&::nbd_can_flush) canFlush = nullptr;
  decltype(&::nbd_get_block_size) getBlockSize = nullptr;
  decltype(&::nbd_pread) pread = nullptr;
  decltype(&::nbd_flush) flush = nullptr;
  decltype(&::nbd_aio_pwrite) aioPwrite = nullptr;
  decltype(&::nbd_aio_command_completed) aioCommandCompleted = nullptr;
  decltype(&::nbd_poll) poll = nullptr;
  std::string failure;  // why it could not be loaded, "" once it is
};

template <class Function>
bool Bind(void* library, const char* name, Function* function, LibNbd* loaded) {
  *function = reinterpret_cast<Function>(::dlsym(library, name));
  if (*function == nullptr) loaded->failure = std::string("the installed libnbd lacks ") + name + ", which this program calls";
  return *function != nullptr;
}

const LibNbd& Nbd() {
  static const LibNbd nbd = [] {
    LibNbd loaded;
    void* library = ::dlopen("libnbd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      loaded.failure = std::string("libnbd cannot be loaded (Debian package libnbd0): ") + (why ? why : "");
      return loaded;
    }
    // The first function missing ends the binding, and names the failure.
    static_cast<void>(
        Bind(library, "nbd_create", &loaded.create, &loaded) && Bind(library, "nbd_close", &loaded.close, &loaded) &&
        Bind(library, "nbd_shutdown", &loaded.shutdown, &loaded) &&
        Bind(library, "nbd_connect_socket", &loaded.connectSocket, &loaded) &&
        Bind(library, "nbd_get_size", &loaded.getSize, &loaded) &&
        Bind(library, "nbd_is_read_only", &loaded.isReadOnly, &loaded) &&
        Bind(library, "nbd_can_flush", &loaded.canFlush, &loaded) &&
        Bind(library, "nbd_get_block_size", &loaded.getBlockSize, &loaded) &&
        Bind(library, "nbd_pread", &loaded.pread, &loaded) && Bind(library, "nbd_flush", &loaded.flush, &loaded) &&
        Bind(library, "nbd_aio_pwrite", &loaded.aioPwrite, &loaded) &&
        Bind(library, "nbd_aio_command_completed", &loaded.aioCommandCompleted, &loaded) &&
        Bind(library, "nbd_poll", &loaded.poll, &loaded));
    return loaded;
  }();
  return nbd;
}

// qemu-nbd takes requests up to 32 MiB.
constexpr uint64_t kLargestRequest = uint64_t{32} << 20;

std::string Reason(const std::string& path, const std::string& why) { return path + ": " + why; }

// The export description names the run that started the server: a server
// whose run is gone is one that a killed run left.
constexpr char kStartedBy[] = "--description=veltramo run ";

// Whether process `pid` is a qemu-nbd of ours whose run has gone: its
// parent is no longer the run that started it.
bool LeftByAKilledRun(pid_t pid) {
  for (const std::string& argument : CommandLineOf(pid)) {
    if (argument.rfind(kStartedBy, 0) != 0) continue;
    const long run = std::strtol(argument.c_str() + std::strlen(kStartedBy), nullptr, 10);
    return run > 0 && ParentOf(pid) != static_cast<pid_t>(run);
  }
  return false;
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string list = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string dir = end > start ? list.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

// QEMU's --image-opts syntax: a comma inside a value is doubled.
std::string OptionValue(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    escaped += c;
    if (c == ',') escaped += ',';
  }
  return escaped;
}

// Descriptors that the child can move to 0-3 without clobbering them.
int HighDescriptor(int fd) {
  if (fd < 0) return fd;
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return high;
}

// The decimal digits of `value` written at `out` (room for 20), async-signal-safe.
void FormatNumber(long value, char* out) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && count < 20);
  while (count > 0) *out++ = digits[--count];
  *out = '\0';
}

// What qemu-nbd said on its standard error, as one line of our own.
std::string ServerMessage(int errorFd) {
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  uint64_t offset = 0;
  while ((got = ::pread(errorFd, buffer, sizeof buffer, static_cast<off_t>(offset))) > 0 && text.size() < 65536) {
    text.append(buffer, static_cast<size_t>(got));
    offset += static_cast<uint64_t>(got);
  }
  if (text.find("lock") != std::string::npos) {
    return "the image is in use by another program (QEMU's image lock is held: stop the virtual machine first)";
  }
  std::string line = text.substr(0, text.find('\n'));
  if (line.rfind("qemu-nbd: ", 0) == 0) line.erase(0, 10);
  if (line.empty()) return "qemu-nbd could not serve the image";
  return "qemu-nbd cannot open the image: " + line;
}

// What `qemu-img check` says when it finds the image damaged ("3 errors
// were found on the image"), "" when it finds none, cannot tell, or the
// format has no check. Its findings go to standard error, line by line.
std::string DamageQemuFinds(const std::vector<std::string>& imageOptions) {
  const std::string program = FindProgram("qemu-img");
  if (program.empty()) return "";
  std::vector<std::string> arguments = {program, "check", "--image-opts"};
  arguments.insert(arguments.end(), imageOptions.begin(), imageOptions.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int summary[2];
  if (::pipe2(summary, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, summary[1], 1);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t checker = -1;
  const int spawned = ::posix_spawn(&checker, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(summary[1]);
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while (spawned == 0 && (got = ::read(summary[0], buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    if (text.size() < 65536) text.append(buffer, static_cast<size_t>(got));
  }
  ::close(summary[0]);
  int status = 0;
  while (spawned == 0 && ::waitpid(checker, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit code 2: corruption; 3, leaked clusters only, is no danger.
  if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 2) return "";
  const size_t found = text.find(" were found on the image");
  const size_t start = found == std::string::npos ? 0 : text.rfind('\n', found) + 1;
  return found == std::string::npos ? "errors were found" : text.substr(start, found + 24 - start);
}

// Waits for the server to finish; it ends by itself once its one client
// has gone, and is made to when it does not.
void Reap(pid_t server) {
  using namespace std::chrono_literals;
  const auto waitFor = [server](std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (true) {
      const pid_t done = ::waitpid(server, &status, WNOHANG);
      if (done == server || (done < 0 && errno != EINTR)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  };
  if (waitFor(60s)) return;
  ::kill(server, SIGTERM);
  if (waitFor(10s)) return;
  ::kill(server, SIGKILL);
  int status = 0;
  while (::waitpid(server, &status, 0) < 0 && errno == EINTR) {
  }
}

// Writes are gathered and sent in batches without waiting for each answer:
// nothing orders them before the next flush anyway, and a round trip per
// sector would cost far more than the write. A flush, or a read the chunks
// cannot answer, first sends the batch and waits for every answer; a failed
// write fails the next request.
class NbdExport : public BlockDevice {
 public:
  NbdExport(nbd_handle* nbd, pid_t server, uint64_t size, uint64_t block)
      : nbd_(nbd), server_(server), size_(size), block_(block) {}
  ~NbdExport() override {
    Send();
    Settle(0);
    Nbd().shutdown(nbd_, 0);
    Nbd().close(nbd_);
    Reap(server_);
  }
  NbdExport(const NbdExport&) = delete;
  NbdExport& operator=(const NbdExport&) = delete;

  uint64_t size() const override { return size_; }

  // Small reads come from chunks read whole: the FAT and directories are
  // read a sector at a time, mostly in order.
  bool ReadAt(uint64_t offset, void* buffer, size_t size) override {
    if (size > kChunk) return ReadDirect(offset, buffer, size);
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (uint64_t at = offset; at < offset + size;) {
      const uint64_t index = at / kChunk;
      const std::vector<uint8_t>* chunk = Chunk(index);
      if (chunk == nullptr) return false;
      const uint64_t within = at - index * kChunk;
      const size_t part = static_cast<size_t>(std::min<uint64_t>(offset + size - at, chunk->size() - within));
      if (part == 0) return false;
      std::memcpy(bytes + (at - offset), chunk->data() + within, part);
      at += part;
    }
    return true;
  }

  bool ReadDirect(uint64_t offset, void* buffer, size_t size) {
    if (!Send() || !Settle(0)) return false;
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (!Aligned(offset, size)) {
      std::vector<uint8_t> whole;
      const uint64_t start = offset / block_ * block_;
      if (!ReadAligned(start, offset + size, &whole)) return false;
      std::memcpy(bytes, whole.data() + (offset - start), size);
      return true;
    }
    for (uint64_t done = 0; done < size;) {
      const size_t part = static_cast<size_t>(std::min<uint64_t>(size - done, kLargestRequest));
      if (Nbd().pread(nbd_, bytes + done, part, offset + done, 0) != 0) return false;
      done += part;
    }
    return true;
  }

  bool WriteAt(uint64_t offset, const void* data, size_t size) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Chunks read before stay as the disk now holds them.
    for (uint64_t index = offset / kChunk; index * kChunk < offset + size; ++index) {
      const auto cached = chunks_.find(index);
      if (cached == chunks_.end()) continue;
      const uint64_t from = std::max(offset, index * kChunk);
      const uint64_t to = std::min(offset + size, index * kChunk + cached->second.size());
      if (from < to) std::memcpy(cached->second.data() + (from - index * kChunk), bytes + (from - offset), to - from);
    }
    if (!Aligned(offset, size)) {
      // The server takes whole blocks only: the blocks around the bytes are
      // read, changed and written back.
      std::vector<uint8_t> whole;
      const uint64_t start = offset / block_ * block_;
      if (!ReadAligned(start, offset + size, &whole)) return false;
      std::memcpy(whole.data() + (offset - start), bytes, size);
      return WriteAt(start, whole.data(), whole.size());
    }
    AddToBatch(offset, bytes, size);
    return batchBytes_ < kBatchBytes ? !failed_ : Send();
  }

  // Through QEMU this flushes the format's metadata as well as the data.
  bool Flush() override { return Send() && Settle(0) && Nbd().flush(nbd_, 0) == 0; }

 private:
  static constexpr size_t kWritesInFlight = 64;
  static constexpr uint64_t kChunk = 64 << 10;  // QEMU's default cluster size
  static constexpr size_t kChunks = 256;

  static constexpr size_t kBatchBytes = size_t{4} << 20;

  // Keeps a write for the next batch, merged with the runs it touches, so
  // that a directory written a sector at a time goes out in one request.
  void AddToBatch(uint64_t offset, const uint8_t* bytes, size_t size) {
    const uint64_t end = offset + size;
    auto first = batch_.upper_bound(offset);
    if (first != batch_.begin() && std::prev(first)->first + std::prev(first)->second.size() >= offset) --first;
    auto last = first;
    uint64_t start = offset;
    uint64_t stop = end;
    while (last != batch_.end() && last->first <= end) {
      start = std::min(start, last->first);
      stop = std::max<uint64_t>(stop, last->first + last->second.size());
      ++last;
    }
    if (first != batch_.end() && std::next(first) == last && first->first <= offset) {
      // Within one run, or at its end: written in place or appended.
      std::vector<uint8_t>& run = first->second;
      batchBytes_ -= run.size();
      if (stop > first->first + run.size()) run.resize(stop - first->first);
      std::memcpy(run.data() + (offset - first->first), bytes, size);
      batchBytes_ += run.size();
      return;
    }
    std::vector<uint8_t> merged(stop - start);
    for (auto run = first; run != last; ++run) {
      std::memcpy(merged.data() + (run->first - start), run->second.data(), run->second.size());
      batchBytes_ -= run->second.size();
    }
    std::memcpy(merged.data() + (offset - start), bytes, size);
    batchBytes_ += merged.size();
    batch_.erase(first, last);
    batch_.emplace(start, std::move(merged));
  }

  // Sends the batch once the one before has been answered: within a batch
  // no two writes overlap, so the server may carry them out in any order.
  bool Send() {
    if (batch_.empty()) return !failed_;
    if (!Settle(0)) return false;
    sent_ = std::move(batch_);
    batch_.clear();
    batchBytes_ = 0;
    for (const auto& [offset, run] : sent_) {
      for (uint64_t done = 0; done < run.size();) {
        const size_t part = static_cast<size_t>(std::min<uint64_t>(run.size() - done, kLargestRequest));
        if (!Settle(kWritesInFlight - 1)) return false;
        nbd_completion_callback none{};
        const int64_t cookie = Nbd().aioPwrite(nbd_, run.data() + done, part, offset + done, none, 0);
        if (cookie < 0) {
          failed_ = true;
          return false;
        }
        pending_.push_back(cookie);
        done += part;
      }
    }
    return !failed_;
  }

  bool Aligned(uint64_t offset, size_t size) const { return offset % block_ == 0 && size % block_ == 0; }

  // The whole blocks from `start` that cover the bytes up to `end`.
  bool ReadAligned(uint64_t start, uint64_t end, std::vector<uint8_t>* whole) {
    whole->resize((end - start + block_ - 1) / block_ * block_);
    return ReadDirect(start, whole->data(), whole->size());
  }

  // Chunk `index` of the disk, read when not at hand; the oldest go first.
  const std::vector<uint8_t>* Chunk(uint64_t index) {
    if (const auto cached = chunks_.find(index); cached != chunks_.end()) return &cached->second;
    const uint64_t start = index * kChunk;
    if (start >= size_) return nullptr;
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(kChunk, size_ - start)));
    if (!ReadDirect(start, bytes.data(), bytes.size())) return nullptr;
    if (order_.size() == kChunks) {
      chunks_.erase(order_.front());
      order_.pop_front();
    }
    order_.push_back(index);
    return &chunks_.emplace(index, std::move(bytes)).first->second;
  }

  // Retires the writes answered; waits until at most `limit` are pending.
  // False once any write has failed.
  bool Settle(size_t limit) {
    while (true) {
      std::erase_if(pending_, [this](int64_t cookie) {
        const int done = Nbd().aioCommandCompleted(nbd_, static_cast<uint64_t>(cookie));
        if (done < 0) failed_ = true;
        return done != 0;
      });
      if (pending_.size() <= limit) return !failed_;
      // A broken connection answers nothing more; the buffers stay until the handle is closed.
      if (Nbd().poll(nbd_, -1) < 0) {
        failed_ = true;
        return false;
      }
    }
  }

  nbd_handle* nbd_;
  pid_t server_;
  uint64_t size_;
  uint64_t block_;  // the smallest request the server takes
  std::map<uint64_t, std::vector<uint8_t>> batch_;  // by offset: runs that touch none other
  size_t batchBytes_ = 0;
  std::map<uint64_t, std::vector<uint8_t>> sent_;  // the last batch sent, kept until the next is
  std::vector<int64_t> pending_;                   // its requests not yet answered
  bool failed_ = false;
  std::unordered_map<uint64_t, std::vector<uint8_t>> chunks_;
  std::deque<uint64_t> order_;  // the chunks held, oldest first
};

// A listening socket in a fresh private directory, a connection already
// queued on it, and a file for the server's standard error; the names are
// gone again before the server starts, so nothing else can reach it.
struct Rendezvous {
  int listening = -1;
  int client = -1;
  int errors = -1;
  ~Rendezvous() {
    for (const int fd : {listening, client, errors}) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool Make(std::string* why) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/veltramo-nbd-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
      *why = std::string("cannot make a socket folder: ") + std::strerror(errno);
      return false;
    }
    const std::string socketPath = dir + "/socket";
    const std::string errorPath = dir + "/stderr";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bool ok = socketPath.size() < sizeof address.sun_path;
    if (ok) std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const auto* named = reinterpret_cast<const sockaddr*>(&address);
    listening = ok ? HighDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) : -1;
    ok = listening >= 0 && ::bind(listening, named, sizeof address) == 0 && ::listen(listening, 1) == 0;
    client = ok ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    ok = client >= 0 && ::connect(client, named, sizeof address) == 0;
    errors = ok ? HighDescriptor(::open(errorPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) : -1;
    ok = errors >= 0;
    if (!ok) *why = std::string("cannot make a private socket: ") + std::strerror(errno);
    ::unlink(socketPath.c_str());
    ::unlink(errorPath.c_str());
    ::rmdir(dir.c_str());
    return ok;
  }
};

// The child's side: the listening socket becomes descriptor 3, as socket
// activation hands it over, and the server dies with its parent.
[[noreturn]] void ExecServer(const std::string& program, const std::vector<char*>& argv, std::vector<char*>& envp,
                             char* listenPid, pid_t parent, const Rendezvous& rendezvous) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(127);
  // Out of the terminal's process group: an interrupt reaches us, and our
  // end then ends the server cleanly.
  ::setpgid(0, 0);
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(rendezvous.errors, 2);
  ::dup2(rendezvous.listening, 3);
  FormatNumber(static_cast<long>(::getpid()), listenPid);
  ::execve(program.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

}  // namespace

std::unique_ptr<BlockDevice> OpenNbdExport(const std::string& path, const DiskFormat& format, ImageAccess access,
                                           std::string* error) {
  const bool dryRun = access == ImageAccess::kDryRun;
  const std::string program = FindProgram("qemu-nbd");
  if (program.empty()) {
    *error = Reason(path, "a " + format.name + " image needs qemu-nbd, which is not installed (Debian package qemu-utils)");
    return nullptr;
  }
  if (!dryRun && !format.readOnlyReason.empty()) {
    *error = Reason(path, format.readOnlyReason);
    return nullptr;
  }
  if (!Nbd().failure.empty()) {
    *error = Reason(path, Nbd().failure);
    return nullptr;
  }
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) {
    *error = Reason(path, std::strerror(errno));
    return nullptr;
  }
  Rendezvous rendezvous;
  std::string why;
  if (!rendezvous.Make(&why)) {
    *error = Reason(path, why);
    return nullptr;
  }

  // The file is named through options, never parsed as a QEMU file name
  // (which would take "nbd:" or "json:" as protocols).
  const std::string protocol = S_ISBLK(named.st_mode) ? "host_device" : "file";
  const std::string imageOptions =
      "driver=" + format.qemuName + ",file.driver=" + protocol + ",file.filename=" + OptionValue(path);
  // Written, a disk whose own tables are damaged gets worse: QEMU may put
  // new data over old.
  const std::string damage = DamageQemuFinds({imageOptions});
  if (!damage.empty()) {
    *error = Reason(path, "QEMU finds the " + format.name + " disk damaged (" + damage +
                              "); nothing was written. Repair it first (on a copy, to be safe): "
                              "qemu-img check -r all " + path);
    return nullptr;
  }
  std::vector<std::string> arguments = {program, "--image-opts", "--shared=1",
                                        kStartedBy + std::to_string(::getpid()), imageOptions};
  if (dryRun) arguments.insert(arguments.begin() + 1, "--read-only");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = {"LISTEN_FDS=1", "LISTEN_PID=" + std::string(24, '\0')};
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "LISTEN_", 7) != 0) environment.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* listenPid = environment[1].data() + std::strlen("LISTEN_PID=");

  const pid_t parent = ::getpid();
  const pid_t server = ::fork();
  if (server < 0) {
    *error = Reason(path, std::string("cannot start qemu-nbd: ") + std::strerror(errno));
    return nullptr;
  }
  if (server == 0) ExecServer(program, argv, envp, listenPid, parent, rendezvous);
  ::close(rendezvous.listening);
  rendezvous.listening = -1;

  nbd_handle* nbd = Nbd().create();
  const int client = rendezvous.client;
  rendezvous.client = -1;  // the handle owns it from here
  const bool connected = nbd != nullptr && Nbd().connectSocket(nbd, client) == 0;
  const int64_t size = connected ? Nbd().getSize(nbd) : -1;
  const bool writable = connected && (dryRun || Nbd().isReadOnly(nbd) == 0);
  const bool flushes = connected && Nbd().canFlush(nbd) == 1;
  if (size < 0 || !writable || !flushes) {
    if (nbd != nullptr) Nbd().close(nbd);
    else ::close(client);
    Reap(server);
    *error = Reason(path, !connected    ? ServerMessage(rendezvous.errors)
                          : size < 0    ? "qemu-nbd does not tell the disk size"
                          : !writable   ? "qemu-nbd serves the image read-only"
                                        : "qemu-nbd cannot flush the image");
    return nullptr;
  }
  const int64_t minimum = Nbd().getBlockSize(nbd, LIBNBD_SIZE_MINIMUM);
  const uint64_t block = minimum > 0 ? static_cast<uint64_t>(minimum) : 1;
  return std::make_unique<NbdExport>(nbd, server, static_cast<uint64_t>(size), block);
}

std::string WaitForLeftServer(const struct stat& image, bool* waited) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + kLeftServerWait;
  *waited = false;
  while (true) {
    const std::optional<OpenHolder> holder = ImageHolder(image, false);
    if (!holder || !LeftByAKilledRun(holder->pid)) return "";
    *waited = true;
    if (std::chrono::steady_clock::now() >= deadline) {
      return "the image is still held by the qemu-nbd of a run that was killed (" + HolderText(*holder) +
             "); it ends once it has written what it was given: run again in a moment";
    }
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace veltramo
