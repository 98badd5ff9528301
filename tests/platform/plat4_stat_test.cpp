// The POSIX platform when the system cannot tell what an opened file is: this program stands in
// for the system's fstat (the library's calls come here), and on request fails the next call
// with a buffer that, unread, would pass for a folder.
#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/plat4.h"
#include "test_support.h"

namespace {

std::atomic<int> g_fstat_error{0};  // the error number of the next fstat, 0: the real one

}  // namespace

extern "C" int fstat(int fd, struct stat *st) noexcept {
  if (int number = g_fstat_error.exchange(0)) {
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFDIR | 0755;
    errno = number;
    return -1;
  }
  using Fstat = int (*)(int, struct stat *);
  static const Fstat real = reinterpret_cast<Fstat>(dlsym(RTLD_NEXT, "fstat"));
  return real(fd, st);
}

namespace {

TEST(Plat4Files, OpenGivesUpAHandleWhoseStatusCannotBeRead) {
  vexa_test::TempDir dir;
  vexa_test::write_file("a.dat", "abc");
  vexa::Platform &p = vexa::plat4_posix();
  const size_t handles = vexa_test::entries_in("/proc/self/fd");
  for (int mode : {vexa::plat4_read_write | vexa::plat4_share_deny_none,
                   vexa::plat4_read_only | vexa::plat4_share_exclusive}) {
    SCOPED_TRACE(mode);
    g_fstat_error = EIO;
    EXPECT_LT(p.open("a.dat", mode), 0);
    EXPECT_EQ(g_fstat_error, 0) << "the open asked for the status";
    EXPECT_EQ(vexa::plat4_errno(), EIO);
    ASSERT_NE(vexa::plat4_reason(), nullptr);
    EXPECT_STREQ(vexa::plat4_reason(), vexa::plat4_reason_text(EIO));
    EXPECT_EQ(vexa_test::entries_in("/proc/self/fd"), handles) << "the handle is closed";

    // The file itself is fine, and nothing holds it.
    int hand = p.open("a.dat", mode);
    EXPECT_GE(hand, 0);
    EXPECT_EQ(p.length(hand), 3);
    p.close(hand);
  }
}

}  // namespace
