// Where a system file goes. A regular file, or a name that does not exist yet, is written to a
// temporary in its folder (the target's, for a symlink) and takes the name in one rename only
// when complete, so that no failure and no kill leaves the name holding anything but the old file
// or the whole new one. Anything else (a device, a FIFO, a descriptor such as /dev/stdout, and
// standard output given as "-") is written in place, since it cannot be renamed over.
//
// No catchable signal leaves a temporary behind: the ending signals are blocked across each
// system call that gives a temporary a name or takes it away, and a named one (where the
// filesystem has no unnamed files) is recorded where remove_named_temporaries() finds it. Only a
// program installs the handler that calls it; the library changes no signal's disposition.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <string>

namespace gen_test_system::detail {

// The signals that end a run from outside and that a handler may still tidy up after.
inline constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Removes every named temporary that an output being written has now, waiting for a name that
// is being given or taken at this moment. Async-signal-safe: for a handler of ENDING_SIGNALS.
// The public remove_unfinished_files() is this, for programs linked to the shared library.
void remove_named_temporaries();

struct resolved_name;
struct removal_slot;

class output_file {
 public:
  output_file() = default;
  // Not committed: the temporary goes, and nothing else is touched.
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  // "" or the reason, naming the file. "-" is standard output.
  std::string open(const char* name);
  // Resolves the name, once, and decides what kind of output it is: one replaced whole gets its
  // temporary now, as no reader sees it before commit(); one written in place is opened only by
  // open_prepared(), since opening a FIFO or a device may already be seen by whoever is on the
  // other side. "" or the reason; "-" is standard output.
  std::string prepare(const char* name);
  // Opens an output that prepare() left to be written in place; nothing for one that is open.
  std::string open_prepared();
  // The same, but "-" is a file of that name, as it is in the dialogue.
  std::string open_file(const char* name);

  // Writes go to a temporary that no reader sees before commit(): such an output may be opened
  // before the computation, and a failure leaves the name as it was.
  bool is_private() const { return folder_fd_ >= 0; }
  int fd() const { return fd_; }

  // Allocates the blocks for `bytes` ahead where that is cheap, so that a full disk is usually
  // found before the writing; it may do nothing and never changes what a reader sees.
  void reserve(long long bytes);

  // The message for a write that failed with `error`, naming the file and what is left of it.
  std::string write_failure(int error) const;

  // Closes, and renames a temporary over the name; "" or the reason.
  std::string commit();

 private:
  std::string prepare_file(const char* name);
  std::string open_in_place(const char* name, int descriptor);
  std::string open_temporary(const resolved_name& target);
  std::string creation_failure(const std::string& folder, int error) const;
  int create_named_temporary();
  std::string rename_temporary();
  std::string link_in(int held);
  std::string link_in(const std::string& source);
  std::string give_up(const std::string& why);
  std::string with_what_is_left(const std::string& why) const;
  void discard();

  std::string where_;             // the file as messages name it
  std::string in_place_;          // a name that prepare() left to be opened in place
  int in_place_descriptor_ = -1;  // the descriptor that name stands for, if any
  std::string target_;            // the name that the temporary takes in its folder
  std::string temporary_;         // the temporary's own name there, while it has one
  int folder_fd_ = -1;            // the temporary's folder; -1 when written in place
  int fd_ = -1;
  bool owns_fd_ = false;
  removal_slot* slot_ = nullptr;  // where a signal handler finds the temporary's name
  bool unnamed_ = false;          // O_TMPFILE: it has no name until it is linked in
  bool replaces_ = false;         // a file of that name was there when it was opened
  long long reserved_ = 0;
};

// Writes all of `data` to `fd`, retrying short writes and EINTR; 0 or the errno.
int write_all(int fd, const char* data, std::size_t length);
// The same at `offset` in the file, leaving the file's own offset as it is.
int write_all_at(int fd, const char* data, std::size_t length, off_t offset);

// For tests: whether temporaries are named files from now on, as on a filesystem that lacks
// O_TMPFILE.
void use_named_temporaries(bool named);

}  // namespace gen_test_system::detail
