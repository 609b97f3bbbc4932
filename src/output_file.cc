// Replacing a file the way that loses nothing: the new content goes to a temporary in the same
// folder (so the rename cannot cross filesystems), and one rename gives it the name only once it
// is whole. Where the kernel can, the temporary has no name at all until then (O_TMPFILE), so a
// run killed at any moment leaves nothing behind; elsewhere it is a uniquely named file, removed
// on every failure and on the signals that end a run from outside.
#include "output_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>

#include "quoting.h"

namespace gen_test_system::detail {

namespace {

// As fopen creates files: the umask takes away what the user does not want.
constexpr mode_t NEW_FILE_MODE = 0666;
constexpr mode_t PERMISSION_BITS = 07777;
// The kernel's own limit on symlinks followed in one lookup.
constexpr int MAX_LINK_HOPS = 40;
constexpr int TEMPORARY_ATTEMPTS = 100;
constexpr int TEMPORARY_SUFFIX_LENGTH = 8;
// Keeps ".<stem>.<suffix>" within NAME_MAX whatever the length of the name it stands beside.
constexpr std::size_t TEMPORARY_STEM_LENGTH = NAME_MAX - TEMPORARY_SUFFIX_LENGTH - 2;
constexpr const char* STANDARD_OUTPUT = "-";

bool named_temporaries_only = false;

// For the calls whose failure leaves a right file, only less like the old one or larger on disk:
// an owner this user may not give (only root may give a file away), or reserved blocks past the
// end that cannot be given back. The write goes on either way, so their results are not kept.
void best_effort(int /*result*/) {}

}  // namespace

// The named temporaries that a signal must not leave behind, kept where a handler may read them
// without taking a lock. A slot is CHANGING while a system call gives a name or takes it away:
// the thread doing that has the ending signals blocked, and a handler on any other thread waits
// for the outcome. One slot for each output that may be written at once.
enum slot_state : int { FREE, CHANGING, NAMED };
struct removal_slot {
  std::atomic<int> state{FREE};
  int folder_fd = -1;
  char name[NAME_MAX + 1] = {};
};

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the flag");
constexpr int REMOVAL_SLOTS = 16;
removal_slot removal_slots[REMOVAL_SLOTS];

// Set first by the removal, before it reads a slot. A thread about to change a name checks it
// after taking its slot, so that of the two at least one sees the other (both are sequentially
// consistent): either the removal waits for the change, or the change waits for the end.
std::atomic<bool> removal_began{false};

// How long a name change waits for the signal that began the removal to end the run. Only a
// caller's own handler that removes the temporaries and lets the run go on outlasts it; its writes
// then go on, to fail or finish as they can.
constexpr timespec END_WAIT_STEP = {0, 1000000};
constexpr int END_WAIT_STEPS = 1000;

removal_slot* claim_slot() {
  for (removal_slot& slot : removal_slots) {
    int free = FREE;
    if (slot.state.compare_exchange_strong(free, CHANGING)) return &slot;
  }
  return nullptr;
}

sigset_t ending_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : ENDING_SIGNALS) sigaddset(&set, signal);
  return set;
}

// One change of the names on disk and its record in the slot, which no ending signal can come
// between: the signals wait on this thread until the change is recorded, then arrive and end the
// run as they ask. A slot is taken on the first change and given back once nothing is named.
// Where a signal has begun the removal on another thread, no name changes any more: the removal
// may be unlinking this very temporary, and a rename after it would fail and be reported in place
// of the signal.
class name_change {
 public:
  explicit name_change(removal_slot*& slot) : slot_(slot) {
    const sigset_t ending = ending_signal_set();
    pthread_sigmask(SIG_BLOCK, &ending, &mask_before_);
    take_slot();
    if (!removal_began.load()) return;
    give_slot_back();
    for (int step = 0; step < END_WAIT_STEPS; ++step) nanosleep(&END_WAIT_STEP, nullptr);
    take_slot();
  }
  ~name_change() {
    give_slot_back();
    pthread_sigmask(SIG_SETMASK, &mask_before_, nullptr);
  }
  name_change(const name_change&) = delete;
  name_change& operator=(const name_change&) = delete;

  // The temporary has this name in that folder now.
  void named(int folder_fd, const std::string& name) {
    named_ = true;
    if (slot_ == nullptr) return;
    slot_->folder_fd = folder_fd;
    std::memcpy(slot_->name, name.c_str(), name.size() + 1);
  }
  // It has none any more.
  void unnamed() { named_ = false; }

 private:
  void take_slot() {
    named_ = slot_ != nullptr;
    if (slot_ == nullptr)
      slot_ = claim_slot();
    else
      slot_->state.store(CHANGING);
  }
  void give_slot_back() {
    if (slot_ == nullptr) return;
    slot_->state.store(named_ ? NAMED : FREE, std::memory_order_release);
    if (!named_) slot_ = nullptr;
  }

  removal_slot*& slot_;
  sigset_t mask_before_{};
  bool named_ = false;
};

std::string failure(const char* what, const std::string& where, int error) {
  return std::string(what) + " " + where + ": " + std::strerror(error);
}

bool is_on_filesystem(int fd, long type) {
  struct statfs info {};
  return fstatfs(fd, &info) == 0 && static_cast<long>(info.f_type) == type;
}

}  // namespace

// The name the final component of `name` leads to, following symlinks as opening it would. A name
// that leads into /proc is a descriptor (/dev/stdout, /dev/fd/1): its link names the open file,
// which is written in place, never replaced.
struct resolved_name {
  bool replaceable = false;
  std::string folder;  // where the file is, or would be created
  std::string base;
  bool exists = false;
  int descriptor = -1;  // for a link to one of this process's descriptors, its number
};

namespace {

// N for a name that stands for this process's descriptor N (/proc/self/fd/N, /dev/fd/N).
int descriptor_number(const std::string& folder, const std::string& base) {
  constexpr std::size_t MAX_DIGITS = 9;
  if (base.empty() || base.size() > MAX_DIGITS ||
      base.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  char real[PATH_MAX];
  if (realpath(folder.c_str(), real) == nullptr ||
      std::string(real) != "/proc/" + std::to_string(getpid()) + "/fd")
    return -1;
  return std::stoi(base);
}

resolved_name resolve(const char* name) {
  resolved_name r;
  std::string path = name;
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    const std::size_t slash = path.rfind('/');
    r.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    r.base = slash == std::string::npos ? path : path.substr(slash + 1);
    // "name/" or "/" asks for a folder; opening it in place says why that cannot be written.
    if (r.base.empty() || r.base == "." || r.base == "..") return r;
    struct statfs folder_fs {};
    if (statfs(r.folder.c_str(), &folder_fs) != 0) return r;
    if (static_cast<long>(folder_fs.f_type) == PROC_SUPER_MAGIC) {
      r.descriptor = descriptor_number(r.folder, r.base);
      return r;
    }
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
      r.replaceable = errno == ENOENT;
      return r;
    }
    if (S_ISREG(info.st_mode)) {
      r.replaceable = r.exists = true;
      return r;
    }
    if (!S_ISLNK(info.st_mode)) return r;
    char link[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof link) return r;
    const std::string target(link, static_cast<std::size_t>(length));
    path = target.front() == '/' ? target : r.folder + "/" + target;
  }
  return r;
}

// Letters and digits from the kernel's random source, or from the clock and the process where
// that is not to be had: the name is only a first guess, since it is created exclusively.
std::string random_suffix() {
  static constexpr char LETTERS[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[TEMPORARY_SUFFIX_LENGTH];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static unsigned long long counter = 0;
    unsigned long long seed = static_cast<unsigned long long>(getpid()) * 0x9e3779b97f4a7c15ULL ^
                              static_cast<unsigned long long>(time(nullptr)) ^ ++counter << 32;
    for (unsigned char& byte : bytes) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      byte = static_cast<unsigned char>(seed >> 56);
    }
  }
  std::string suffix;
  for (const unsigned char byte : bytes) suffix += LETTERS[byte % (sizeof LETTERS - 1)];
  return suffix;
}

std::string temporary_name(const std::string& base) {
  return "." + base.substr(0, TEMPORARY_STEM_LENGTH) + "." + random_suffix();
}

// An unnamed file can be given a name later only through its /proc link (linkat with
// AT_EMPTY_PATH needs a privilege); where /proc is missing, a named temporary is used instead.
std::string proc_link(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

bool can_be_linked(int fd) {
  struct stat own {};
  struct stat through_proc {};
  return fstat(fd, &own) == 0 && stat(proc_link(fd).c_str(), &through_proc) == 0 &&
         own.st_dev == through_proc.st_dev && own.st_ino == through_proc.st_ino;
}

}  // namespace

namespace {

// Retries short writes and EINTR; put(bytes, count, done) writes at most count bytes that stand
// done bytes into the data.
template <typename Put>
int put_all(const char* data, std::size_t length, Put put) {
  for (std::size_t done = 0; done < length;) {
    const ssize_t written = put(data + done, length - done, done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace

int write_all(int fd, const char* data, std::size_t length) {
  return put_all(data, length, [fd](const char* bytes, std::size_t count, std::size_t) {
    return write(fd, bytes, count);
  });
}

int write_all_at(int fd, const char* data, std::size_t length, off_t offset) {
  return put_all(data, length,
                 [fd, offset](const char* bytes, std::size_t count, std::size_t done) {
                   return pwrite(fd, bytes, count, offset + static_cast<off_t>(done));
                 });
}

void use_named_temporaries(bool named) {
  named_temporaries_only = named;
}

void remove_named_temporaries() {
  removal_began.store(true);
  for (removal_slot& slot : removal_slots) {
    int state = FREE;
    while ((state = slot.state.load()) == CHANGING) sched_yield();
    if (state == NAMED) unlinkat(slot.folder_fd, slot.name, 0);
  }
}

output_file::~output_file() {
  discard();
}

void output_file::discard() {
  if (fd_ >= 0 && owns_fd_) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) {
    name_change change(slot_);
    if (unlinkat(folder_fd_, temporary_.c_str(), 0) == 0 || errno == ENOENT) change.unnamed();
    temporary_.clear();
  }
  if (folder_fd_ >= 0) close(folder_fd_);
  folder_fd_ = -1;
}

std::string output_file::open(const char* name) {
  std::string why = prepare(name);
  if (why.empty()) why = open_prepared();
  return why;
}

std::string output_file::open_file(const char* name) {
  std::string why = prepare_file(name);
  if (why.empty()) why = open_prepared();
  return why;
}

std::string output_file::prepare(const char* name) {
  if (std::strcmp(name, STANDARD_OUTPUT) != 0) return prepare_file(name);
  where_ = "standard output";
  fd_ = STDOUT_FILENO;
  owns_fd_ = false;
  return {};
}

std::string output_file::prepare_file(const char* name) {
  where_ = in_quotes(name);
  const resolved_name target = resolve(name);
  if (target.replaceable) return open_temporary(target);
  in_place_ = name;
  in_place_descriptor_ = target.descriptor;
  return {};
}

std::string output_file::open_prepared() {
  if (in_place_.empty()) return {};
  std::string why = open_in_place(in_place_.c_str(), in_place_descriptor_);
  in_place_.clear();
  return why;
}

// A device or a FIFO cannot be renamed over and is written as it is; a regular file reached
// through a descriptor (/dev/stdout into a file) is written after what it already holds, since
// truncating it would destroy what the shell had gathered there (the prompts, or with >> more).
// Such a descriptor must be open for writing, as the shell's >&N asks: reopened through /proc, a
// closed standard output (kept as /dev/null opened for reading) would take the system unseen.
std::string output_file::open_in_place(const char* name, int descriptor) {
  if (descriptor >= 0) {
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return failure("cannot write", where_, EBADF);
  }
  fd_ = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    struct stat info {};
    replaces_ = stat(name, &info) == 0 && S_ISREG(info.st_mode);
    return with_what_is_left(failure("cannot open", where_, error));
  }
  owns_fd_ = true;
  struct stat info {};
  if (fstat(fd_, &info) == 0 && S_ISREG(info.st_mode))
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_APPEND);
  return {};
}

std::string output_file::open_temporary(const resolved_name& target) {
  replaces_ = target.exists;
  folder_fd_ = ::open(target.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd_ < 0) return give_up(failure("cannot open", where_, errno));
  target_ = target.base;
  struct stat old {};
  if (replaces_) {
    // The rename needs only the folder's permission; the file's own says whether it may be
    // replaced, as it said whether it could be overwritten.
    const int probe =
        openat(folder_fd_, target_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) return give_up(failure("cannot open", where_, errno));
    if (fstat(probe, &old) != 0 || !S_ISREG(old.st_mode)) old = {};
    close(probe);
  }
  fd_ = named_temporaries_only
            ? -1
            : openat(folder_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, NEW_FILE_MODE);
  unnamed_ = fd_ >= 0 && can_be_linked(fd_);
  if (fd_ >= 0 && !unnamed_) close(fd_);
  if (!unnamed_) {
    fd_ = -1;
    if (const int error = create_named_temporary(); error != 0)
      return give_up(creation_failure(target.folder, error));
  }
  owns_fd_ = true;
  if (replaces_ && S_ISREG(old.st_mode)) {
    // As the old file was: its owner where this user may give it (root may), then its bits, which
    // a change of owner would have cleared of set-user-ID.
    if (old.st_uid != geteuid() || old.st_gid != getegid())
      best_effort(fchown(fd_, old.st_uid, old.st_gid));
    if (fchmod(fd_, old.st_mode & PERMISSION_BITS) != 0)
      return give_up(failure("cannot give the permissions of the old file to", where_, errno));
  }
  return {};
}

// The folder's permission is the user's business, the temporary in it ours: a folder the user may
// not write is named as such.
std::string output_file::creation_failure(const std::string& folder, int error) const {
  const char* what = replaces_ ? "cannot replace" : "cannot create";
  if (error == EACCES || error == EPERM)
    return std::string(what) + " " + where_ + ": no permission to write in its folder " +
           in_quotes(folder);
  return failure(what, where_, error);
}

int output_file::create_named_temporary() {
  name_change change(slot_);
  for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
    std::string name = temporary_name(target_);
    fd_ = openat(folder_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                 NEW_FILE_MODE);
    if (fd_ >= 0) {
      change.named(folder_fd_, name);
      temporary_ = std::move(name);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

void output_file::reserve(long long bytes) {
  // On tmpfs the blocks are memory taken at once, and there writes find a full disk as quickly.
  if (!is_private() || bytes <= 0 || is_on_filesystem(fd_, TMPFS_MAGIC)) return;
  if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, bytes) == 0) reserved_ = bytes;
}

std::string output_file::write_failure(int error) const {
  const std::string why = failure("cannot write", where_, error);
  return is_private() ? with_what_is_left(why) : why;
}

// What a failure leaves: an output that never reached the name, or that was never opened.
std::string output_file::with_what_is_left(const std::string& why) const {
  return why + (replaces_ ? "; the old file is kept" : "; no file was created");
}

std::string output_file::give_up(const std::string& why) {
  std::string message = with_what_is_left(why);
  discard();
  return message;
}

std::string output_file::commit() {
  const int fd = fd_;
  fd_ = -1;
  if (!is_private()) {
    if (owns_fd_ && close(fd) != 0) return failure("cannot write", where_, errno);
    return {};
  }
  struct stat written {};
  // Blocks reserved past what was written would stay allocated behind the end of the file.
  if (reserved_ > 0 && fstat(fd, &written) == 0 && written.st_size < reserved_)
    best_effort(ftruncate(fd, written.st_size));
  // ext4 starts the writing back of a file renamed over another inside the rename (its
  // auto_da_alloc); started here, before the link, it leaves the rename as quick as the link.
  if (unnamed_ && replaces_) (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  // An unnamed file is held by a path descriptor, which can still give it a name, while the one
  // it was written through is closed: a failing close (where NFS reports a lost write) then comes
  // before any name, and nothing stands between the link and the rename but the two calls.
  const int held = unnamed_ ? ::open(proc_link(fd).c_str(), O_PATH | O_CLOEXEC) : -1;
  const int hold_error = errno;
  if (close(fd) != 0) {
    const int error = errno;
    if (held >= 0) close(held);
    return give_up(failure("cannot write", where_, error));
  }
  if (unnamed_ && held < 0) return give_up(failure("cannot write", where_, hold_error));
  std::string why = unnamed_ ? link_in(held) : rename_temporary();
  if (held >= 0) close(held);
  if (!why.empty()) return give_up(why);
  discard();
  return {};
}

std::string output_file::rename_temporary() {
  name_change change(slot_);
  if (renameat(folder_fd_, temporary_.c_str(), folder_fd_, target_.c_str()) != 0)
    return failure("cannot rename the finished file to", where_, errno);
  change.unnamed();
  temporary_.clear();
  return {};
}

// A name that is still free takes the file directly; otherwise it gets a temporary name first,
// since a link never replaces a name, and the rename does that at once. Only SIGKILL can come
// between the two; the catchable signals wait until the name holds the whole file.
std::string output_file::link_in(int held) {
  const std::string source = proc_link(held);
  // The old file is held open until after the rename, so that the rename only takes its name:
  // freeing its blocks and its cached pages, milliseconds for a large file, comes after.
  const int old =
      replaces_ ? openat(folder_fd_, target_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
  std::string why = link_in(source);
  if (old >= 0) close(old);
  return why;
}

std::string output_file::link_in(const std::string& source) {
  name_change change(slot_);
  if (!replaces_ &&
      linkat(AT_FDCWD, source.c_str(), folder_fd_, target_.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return {};
  if (!replaces_ && errno != EEXIST) return failure("cannot write", where_, errno);
  for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
    const std::string name = temporary_name(target_);
    change.named(folder_fd_, name);
    if (linkat(AT_FDCWD, source.c_str(), folder_fd_, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      change.unnamed();
      if (errno == EEXIST) continue;
      return failure("cannot write", where_, errno);
    }
    if (renameat(folder_fd_, name.c_str(), folder_fd_, target_.c_str()) == 0) {
      change.unnamed();
      return {};
    }
    const int error = errno;
    unlinkat(folder_fd_, name.c_str(), 0);
    change.unnamed();
    return failure("cannot rename the finished file to", where_, error);
  }
  return failure("cannot write", where_, EEXIST);
}

}  // namespace gen_test_system::detail
