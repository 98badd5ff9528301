// The default platform: files, locks, memory, clock and messages on POSIX.
//
// Sharing modes. POSIX files have none, so every open takes an open-file-description lock
// on one byte of a reserved range that no data lock reaches (data locks end below
// 2 * 4 GiB): an exclusive open holds a write lock there, a deny-none open a read lock.
// A conflicting open fails as a sharing violation (error number 13, with the reason
// plat4_reason_held or plat4_reason_in_use). Read-only exclusive opens use a read-write
// descriptor so that they can hold the write lock; when the file cannot be opened for
// writing they fall back to a read-only descriptor with a read lock, which keeps out
// exclusive opens but not deny-none ones.
//
// Byte-range locks are open-file-description locks too (F_OFD_SETLK, never waiting), so
// they belong to one handle: two handles of one process exclude each other and closing a
// handle drops only its own locks. A handle cannot lock a byte it already holds: each
// handle's ranges are kept here, and an overlapping request is refused as held (POSIX
// would merge the ranges, and a later unlock of one would silently free the other). The table
// is shared by every thread of the process and guarded by one mutex.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "platform/plat4.h"

namespace vexa {

namespace {

// One byte of the sharing range per file; see the comment above.
constexpr off_t k_share_pos = 0x200000000LL;

struct Range {
  uint64_t pos, end;  // [pos, end)
};

int plat4_fail(int number) {
  plat4_set_errno(number);
  return -1;
}

int ofd_lock(int fd, short type, off_t pos, off_t len) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = pos;
  fl.l_len = len;
  return ::fcntl(fd, F_OFD_SETLK, &fl);
}

bool lock_held_elsewhere(int number) { return number == EAGAIN || number == EACCES; }
bool lock_unavailable(int number) {
  return number == ENOLCK || number == EINVAL || number == EOPNOTSUPP;
}

// Refuses a request that another program's handle stands in the way of (error number 13).
int plat4_fail_shared(const char *reason) {
  plat4_set_error(plat4_err_locked, reason);
  return -1;
}

// Takes the sharing lock of a new handle; 0, or -1 with the error number set. A write lock
// (an exclusive open, a creation) is refused by any other open, a read lock by an exclusive one.
int plat4_share_lock(int fd, short type) {
  if (ofd_lock(fd, type, k_share_pos, 1) == 0) return 0;
  int number = errno;
  if (lock_unavailable(number)) return 0;  // no locking here: no sharing to enforce
  if (!lock_held_elsewhere(number)) return plat4_fail(number);
  return plat4_fail_shared(type == F_WRLCK ? plat4_reason_in_use : plat4_reason_held);
}

bool same_name_any_case(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if (plat4_ansi_upper_char(static_cast<unsigned char>(*a)) !=
        plat4_ansi_upper_char(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

// The entry of dir that spells component in another case; "" when there is none. Of
// several, the first in byte order, so that the choice does not depend on the directory.
std::string plat4_find_any_case(const std::string &dir, const std::string &component) {
  DIR *d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return std::string();
  std::string found;
  while (struct dirent *entry = ::readdir(d)) {
    if (same_name_any_case(entry->d_name, component.c_str()) &&
        (found.empty() || std::strcmp(entry->d_name, found.c_str()) < 0))
      found = entry->d_name;
  }
  ::closedir(d);
  return found;
}

bool path_exists(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

class PosixPlatform final : public Platform {
 public:
  int open(const char *name, int mode) override {
    plat4_set_errno(0);
    int access = mode & 0x0F;
    int share = mode & 0x70;
    if ((access != plat4_read_only && access != plat4_read_write) ||
        (share != plat4_share_exclusive && share != plat4_share_deny_none))
      return plat4_fail(EINVAL);
    std::string path = plat4_resolve_name(name);
    bool exclusive = share == plat4_share_exclusive;
    int fd = ::open(path.c_str(), (access == plat4_read_write || exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0 && exclusive && access == plat4_read_only &&
        (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY))
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return plat4_fail(errno);
    // A folder is refused, and so is a handle whose status cannot be read (with its reason).
    struct stat st;
    int number = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (number != 0) {
      ::close(fd);
      return plat4_fail(number);
    }
    bool writable = (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
    if (plat4_share_lock(fd, exclusive && writable ? F_WRLCK : F_RDLCK) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Creation never truncates a file that another handle has open: the new handle first
  // takes the sharing byte for itself alone, and keeps a deny-none hold on it afterwards.
  int create(const char *name) override {
    plat4_set_errno(0);
    std::string path = plat4_resolve_name(name);
    bool made = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
      made = false;
      fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (fd < 0) return plat4_fail(errno);
    bool failed = plat4_share_lock(fd, F_WRLCK) != 0;  // the error number and reason are set
    if (!failed && ::ftruncate(fd, 0) != 0) failed = plat4_fail(errno) < 0;
    if (failed) {
      ::close(fd);
      if (made) ::unlink(path.c_str());
      return -1;
    }
    plat4_share_lock(fd, F_RDLCK);
    return fd;
  }

  int close(int hand) override {
    plat4_set_errno(0);
    {
      std::lock_guard<std::mutex> hold(locks_mutex_);
      locks_.erase(hand);
    }
    return ::close(hand) == 0 ? 0 : plat4_fail(errno);
  }

  int64_t read(int hand, int64_t pos, void *buf, size_t len) override {
    plat4_set_errno(0);
    if (pos < 0) return plat4_fail(EINVAL);
    size_t done = 0;
    while (done < len) {
      ssize_t n = ::pread(hand, static_cast<char *>(buf) + done, len - done, pos + done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (done == 0) return plat4_fail(errno);
        plat4_set_errno(errno);
        break;
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
  }

  // A write that stops early (a full disk) returns the bytes written, with the error number set.
  int64_t write(int hand, int64_t pos, const void *buf, size_t len) override {
    plat4_set_errno(0);
    bool stream = pos == plat4_pos_current;
    if (pos < 0 && !stream) return plat4_fail(EINVAL);
    size_t done = 0;
    while (done < len) {
      const char *from = static_cast<const char *>(buf) + done;
      ssize_t n = stream ? ::write(hand, from, len - done) : ::pwrite(hand, from, len - done, pos + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int number = n < 0 ? errno : ENOSPC;
        if (done == 0) return plat4_fail(number);
        plat4_set_errno(number);
        break;
      }
      done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
  }

  int64_t length(int hand) override {
    plat4_set_errno(0);
    struct stat st;
    if (::fstat(hand, &st) != 0) return plat4_fail(errno);
    return st.st_size;
  }

  int set_length(int hand, int64_t len) override {
    plat4_set_errno(0);
    if (len < 0) return plat4_fail(EINVAL);
    while (::ftruncate(hand, len) != 0) {
      if (errno != EINTR) return plat4_fail(errno);
    }
    return 0;
  }

  // pwrite already makes the bytes visible to every process; only the handle is checked.
  int commit(int hand) override {
    plat4_set_errno(0);
    return ::fcntl(hand, F_GETFD) < 0 ? plat4_fail(errno) : 0;
  }

  int sync(int hand) override {
    plat4_set_errno(0);
    if (::fdatasync(hand) == 0) return 0;
    if (errno == EINVAL || errno == EROFS) return 0;  // a special file: nothing to make durable
    return plat4_fail(errno);
  }

  int exists(const char *name) override {
    plat4_set_errno(0);
    return path_exists(plat4_resolve_name(name)) ? 0 : plat4_fail(ENOENT);
  }

  // A rename never replaces an existing file (see replace()).
  int rename(const char *old_name, const char *new_name) override {
    plat4_set_errno(0);
    std::string from = plat4_resolve_name(old_name);
    std::string to = plat4_resolve_name(new_name);
    struct stat a, b;
    if (::lstat(from.c_str(), &a) != 0) return plat4_fail(errno);
    if (::lstat(to.c_str(), &b) == 0) {
      if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return 0;  // the same file in another case
      return plat4_fail(EEXIST);
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return plat4_fail(errno);
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : plat4_fail(errno);
  }

  int replace(const char *old_name, const char *new_name) override {
    plat4_set_errno(0);
    std::string from = plat4_resolve_name(old_name);
    std::string to = plat4_resolve_name(new_name);
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : plat4_fail(errno);
  }

  int copy_mode(int from_hand, int to_hand) override {
    plat4_set_errno(0);
    struct stat from;
    if (::fstat(from_hand, &from) != 0) return plat4_fail(errno);
    return ::fchmod(to_hand, from.st_mode & 07777) == 0 ? 0 : plat4_fail(errno);
  }

  int remove(const char *name) override {
    plat4_set_errno(0);
    return ::unlink(plat4_resolve_name(name).c_str()) == 0 ? 0 : plat4_fail(errno);
  }

  int lock(int hand, uint64_t pos, uint64_t len) override {
    plat4_set_errno(0);
    if (len == 0) return 0;
    if (pos + len > static_cast<uint64_t>(k_share_pos)) return plat4_fail(ERANGE);
    std::lock_guard<std::mutex> hold(locks_mutex_);
    std::vector<Range> &held = locks_[hand];
    for (const Range &r : held)
      if (pos < r.end && r.pos < pos + len) return plat4_fail_shared(plat4_reason_in_use);
    int flags = ::fcntl(hand, F_GETFL);
    if (flags < 0) return plat4_fail(errno);
    short type = (flags & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
    if (ofd_lock(hand, type, static_cast<off_t>(pos), static_cast<off_t>(len)) != 0) {
      int number = errno;
      if (lock_held_elsewhere(number)) return plat4_fail_shared(plat4_reason_in_use);
      return plat4_fail(lock_unavailable(number) ? plat4_err_no_locking : number);
    }
    held.push_back({pos, pos + len});
    return 0;
  }

  int unlock(int hand, uint64_t pos, uint64_t len) override {
    plat4_set_errno(0);
    if (len == 0) return 0;
    if (pos + len > static_cast<uint64_t>(k_share_pos)) return plat4_fail(ERANGE);
    std::lock_guard<std::mutex> hold(locks_mutex_);
    if (ofd_lock(hand, F_UNLCK, static_cast<off_t>(pos), static_cast<off_t>(len)) != 0) {
      int number = errno;
      return plat4_fail(lock_unavailable(number) ? plat4_err_no_locking : number);
    }
    // Keep the parts of this handle's ranges that lie outside the released one.
    auto found = locks_.find(hand);
    if (found == locks_.end()) return 0;
    std::vector<Range> kept;
    uint64_t end = pos + len;
    for (const Range &r : found->second) {
      if (r.end <= pos || end <= r.pos) {
        kept.push_back(r);
        continue;
      }
      if (r.pos < pos) kept.push_back({r.pos, pos});
      if (end < r.end) kept.push_back({end, r.end});
    }
    found->second.swap(kept);
    return 0;
  }

  void *alloc(size_t size) override { return std::calloc(1, size ? size : 1); }
  void *alloc_unfilled(size_t size) override { return std::malloc(size ? size : 1); }

  int free(void *block) override {
    std::free(block);
    return 0;
  }

  int64_t time_now() override { return static_cast<int64_t>(::time(nullptr)); }

  Plat4Time local_time(int64_t seconds) override {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    if (!::localtime_r(&t, &tm)) return Plat4Time{1970, 1, 1, 0, 0, 0};
    return Plat4Time{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  }

  void delay_next_second() override { delay_next_second_until(nullptr, nullptr); }

  // Sleeps towards the next boundary of the clock's second (in steps that grow from a tenth of
  // a millisecond to two while ready is asked between them), then in steps of a millisecond
  // until time(), which may lag the precise clock by a tick, shows it.
  bool delay_next_second_until(bool (*ready)(void *arg), void *arg) override {
    constexpr long k_second = 1000000000L, k_milli = 1000000L;
    constexpr long k_first_ask = 100000L, k_last_ask = 2 * k_milli;
    time_t start = ::time(nullptr);
    long step = ready ? k_first_ask : k_second;
    for (;;) {
      struct timespec now;
      ::clock_gettime(CLOCK_REALTIME, &now);
      struct timespec nap = {0, std::min(step, now.tv_sec == start ? k_second - now.tv_nsec : k_milli)};
      ::nanosleep(&nap, nullptr);
      if (::time(nullptr) != start) return false;
      if (ready && ready(arg)) return true;
      if (ready) step = std::min(step * 2, k_last_ask);
    }
  }

  int message_box(const char *title, const char *text, int system_modal) override {
    bool handled = false;
    int shown = plat4_message_hook(title, text, &handled);
    if (handled) return shown;
    // The title line, then the text and a line feed that closes the box.
    std::fprintf(stderr, "%s\n%s\n", title ? title : "", text ? text : "");
    std::fflush(stderr);
    return 1;
  }

  [[noreturn]] void fatal_exit(const char *text) override {
    std::fprintf(stderr, "%s\n", text ? text : "");
    std::fflush(stderr);
    std::abort();
  }

 private:
  std::mutex locks_mutex_;                   // guards locks_, held across the fcntl that matches it
  std::map<int, std::vector<Range>> locks_;  // byte ranges each handle holds
};

}  // namespace

Platform &plat4_posix() {
  static PosixPlatform platform;
  return platform;
}

namespace {

// The name as this system writes it: `\` becomes `/` and a leading drive is dropped.
std::string plat4_system_name(const char *name) {
  std::string path(name ? name : "");
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    path.erase(0, 2);
  return path;
}

}  // namespace

bool plat4_exists_as_written(const char *name) {
  std::string path = plat4_system_name(name);
  return !path.empty() && path_exists(path);
}

std::string plat4_resolve_name(const char *name) {
  std::string path = plat4_system_name(name);
  if (path.empty() || path_exists(path)) return path;

  std::string out;
  size_t i = 0;
  if (path[0] == '/') {
    out = "/";
    i = 1;
  }
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string component = path.substr(i, j - i);
    if (!component.empty()) {
      if (component != "." && component != ".." && !path_exists(out + component)) {
        std::string found = plat4_find_any_case(out, component);
        if (!found.empty()) component = found;
      }
      out += component;
      if (j < path.size()) out += '/';
    }
    i = j + 1;
  }
  return out;
}

}  // namespace vexa
