// Replacing a file the way that loses nothing: the new content goes to a temporary in the same
// folder (so the rename cannot cross filesystems), and one rename gives it the name only once it
// is whole. Where the kernel can, the temporary has no name at all until then (O_TMPFILE), so a
// run killed at any moment leaves nothing behind; elsewhere it is a uniquely named file, removed
// on every failure and on the signals that end a run from outside.
#include "output_file.h"

#include <fcntl.h>
#include <linux/magic.h>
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

// The one temporary a signal must not leave behind, kept where a handler may read it without
// taking a lock: the handler only reads it once `armed` says it is complete.
struct pending_removal {
  volatile std::sig_atomic_t armed = 0;
  int folder_fd = -1;
  char name[NAME_MAX + 1] = {};
};
pending_removal pending;

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// A C function for the kernel to call, but no name in the library's symbol table.
extern "C" {
static void remove_temporary_and_end(int signal) {
  if (pending.armed) unlinkat(pending.folder_fd, pending.name, 0);
  // The handler was installed with SA_RESETHAND, so this ends the run as the signal would have,
  // once the handler returns and the signal is no longer blocked.
  raise(signal);
}
}

// Only where the signal would end the run anyway: an ignored signal stays ignored (nohup), and a
// handler someone else installed stays theirs.
void install_removal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int signal : ENDING_SIGNALS) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction removal {};
    removal.sa_handler = remove_temporary_and_end;
    removal.sa_flags = SA_RESETHAND;
    sigemptyset(&removal.sa_mask);
    sigaction(signal, &removal, nullptr);
  }
}

void arm_removal(int folder_fd, const std::string& name) {
  install_removal_handlers();
  pending.armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  pending.folder_fd = folder_fd;
  std::memcpy(pending.name, name.c_str(), name.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  pending.armed = 1;
}

void disarm_removal() {
  pending.armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

std::string failure(const char* what, const std::string& where, int error) {
  return std::string(what) + " " + where + ": " + std::strerror(error);
}

bool is_on_filesystem(int fd, long type) {
  struct statfs info {};
  return fstatfs(fd, &info) == 0 && static_cast<long>(info.f_type) == type;
}

// The name the final component of `name` leads to, following symlinks as opening it would. A name
// that leads into /proc is a descriptor (/dev/stdout, /dev/fd/1): its link names the open file,
// which is written in place, never replaced.
struct resolved_name {
  bool replaceable = false;
  std::string folder;  // where the file is, or would be created
  std::string base;
  bool exists = false;
};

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
    if (statfs(r.folder.c_str(), &folder_fs) != 0 ||
        static_cast<long>(folder_fs.f_type) == PROC_SUPER_MAGIC)
      return r;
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

bool is_replaced_by_rename(const char* name) {
  return resolve(name).replaceable;
}

output_file::~output_file() {
  discard();
}

void output_file::discard() {
  if (fd_ >= 0 && owns_fd_) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) {
    disarm_removal();
    unlinkat(folder_fd_, temporary_.c_str(), 0);
    temporary_.clear();
  }
  if (folder_fd_ >= 0) close(folder_fd_);
  folder_fd_ = -1;
}

std::string output_file::open(const char* name) {
  if (std::strcmp(name, STANDARD_OUTPUT) != 0) return open_file(name);
  where_ = "standard output";
  fd_ = STDOUT_FILENO;
  owns_fd_ = false;
  return {};
}

std::string output_file::open_file(const char* name) {
  where_ = in_quotes(name);
  const resolved_name target = resolve(name);
  if (!target.replaceable) return open_in_place(name);
  return open_temporary(target.folder, target.base, target.exists);
}

// A device or a FIFO cannot be renamed over and is written as it is; a regular file reached
// through a descriptor (/dev/stdout into a file) is written after what it already holds, since
// truncating it would destroy what the shell had gathered there (the prompts, or with >> more).
std::string output_file::open_in_place(const char* name) {
  fd_ = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return failure("cannot open", where_, errno);
  owns_fd_ = true;
  struct stat info {};
  if (fstat(fd_, &info) == 0 && S_ISREG(info.st_mode))
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_APPEND);
  return {};
}

std::string output_file::open_temporary(const std::string& folder, const std::string& base,
                                        bool exists) {
  folder_fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd_ < 0) return failure("cannot open", where_, errno);
  target_ = base;
  struct stat old {};
  if (exists) {
    // The rename needs only the folder's permission; the file's own says whether it may be
    // replaced, as it said whether it could be overwritten.
    const int probe =
        openat(folder_fd_, target_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) return failure("cannot open", where_, errno);
    replaces_ = fstat(probe, &old) == 0 && S_ISREG(old.st_mode);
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
      return failure("cannot create a temporary file beside", where_, error);
  }
  owns_fd_ = true;
  if (replaces_) {
    // As the old file was: its owner where this user may give it (root may), then its bits, which
    // a change of owner would have cleared of set-user-ID.
    if (old.st_uid != geteuid() || old.st_gid != getegid())
      (void)fchown(fd_, old.st_uid, old.st_gid);
    if (fchmod(fd_, old.st_mode & PERMISSION_BITS) != 0)
      return failure("cannot give the permissions of the old file to", where_, errno);
  }
  return {};
}

int output_file::create_named_temporary() {
  for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
    std::string name = temporary_name(target_);
    fd_ = openat(folder_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                 NEW_FILE_MODE);
    if (fd_ >= 0) {
      temporary_ = std::move(name);
      arm_removal(folder_fd_, temporary_);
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
  return lost_write(failure("cannot write", where_, error));
}

// What a failure leaves: a private output never reached the name.
std::string output_file::lost_write(const std::string& why) const {
  if (!is_private()) return why;
  return why + (replaces_ ? "; the old file is kept" : "; no file was created");
}

std::string output_file::give_up(const std::string& why) {
  std::string message = lost_write(why);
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
    (void)ftruncate(fd, written.st_size);
  fd_ = fd;
  if (unnamed_) {
    if (const int error = link_temporary(); error != 0)
      return give_up(failure("cannot write", where_, error));
  }
  struct stat own {};
  const bool known = fstat(fd, &own) == 0;
  fd_ = -1;
  if (close(fd) != 0) {
    const int error = errno;
    // A name this run linked in is taken back, but only while it is still this run's file.
    struct stat named {};
    if (linked_as_target_ && known &&
        fstatat(folder_fd_, target_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == own.st_dev && named.st_ino == own.st_ino)
      unlinkat(folder_fd_, target_.c_str(), 0);
    return give_up(failure("cannot write", where_, error));
  }
  if (!temporary_.empty() &&
      renameat(folder_fd_, temporary_.c_str(), folder_fd_, target_.c_str()) != 0)
    return give_up(failure("cannot rename the finished file to", where_, errno));
  disarm_removal();
  temporary_.clear();
  discard();
  return {};
}

// A name that is still free takes the file directly; otherwise it gets a temporary name first,
// since a link never replaces a name, and the rename does that.
int output_file::link_temporary() {
  const std::string source = proc_link(fd_);
  if (!replaces_ &&
      linkat(AT_FDCWD, source.c_str(), folder_fd_, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    linked_as_target_ = true;
    return 0;
  }
  if (!replaces_ && errno != EEXIST) return errno;
  for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
    std::string name = temporary_name(target_);
    if (linkat(AT_FDCWD, source.c_str(), folder_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary_ = std::move(name);
      arm_removal(folder_fd_, temporary_);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

}  // namespace gen_test_system::detail
