// The platform layer: the only code of the library that calls the operating system.
//
// Every service the library needs from its platform goes through one Platform object.
// The default one (plat4_posix.cpp) maps the services to POSIX; tests install another
// (tests/support/plat4_fault.h) to make the n-th read or write fail or come back short,
// refuse an open or a lock, or report a full disk.
//
// Results follow the platform conventions the library was written for:
//  - handles are non-negative; a failed call returns a negative value and leaves the
//    run-time error number (plat4_errno) set, with the reason as a text (plat4_reason); a
//    file call that succeeds clears both;
//  - reads and writes return the count moved, or -1;
//  - byte-range locks never wait: 0 granted, else -1 with plat4_errno() 13 (held by
//    another program), 22 (locking not available) or another number.
#ifndef VEXA_PLATFORM_PLAT4_H
#define VEXA_PLATFORM_PLAT4_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexa {

// Access and sharing modes of open().
constexpr int plat4_read_only = 0;
constexpr int plat4_read_write = 2;
constexpr int plat4_share_exclusive = 0x10;
constexpr int plat4_share_deny_none = 0x40;

// The position of a write that goes to the handle's own position, as a stream does (the
// dump of a tag to a handle the application opened); any other negative position fails.
constexpr int64_t plat4_pos_current = INT64_MIN;

// Run-time error numbers the library tests for.
constexpr int plat4_err_locked = 13;        // range held by another program
constexpr int plat4_err_no_locking = 22;    // locking not available: counts as granted

// Reasons of the sharing refusals (error number 13), which have no system text of their own:
// an open refused because another program holds the file exclusively, and an exclusive open,
// a creation or a lock refused because another program has the file (or the range) in use.
extern const char plat4_reason_held[];
extern const char plat4_reason_in_use[];

// Calendar time, as the clock gives it in local time.
struct Plat4Time {
  int year;   // calendar year, e.g. 2026
  int month;  // 1-12
  int day;    // 1-31
  int hour, minute, second;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // ---- Files ----
  // Opens an existing file with access plat4_read_only or plat4_read_write combined with
  // plat4_share_exclusive or plat4_share_deny_none. Names are resolved case-insensitively
  // when the exact name does not exist. An open that the sharing of another handle (of
  // any program) forbids fails with error number 13.
  virtual int open(const char *name, int mode) = 0;
  // Creates or truncates name (keeping the spelling of an existing file it replaces) and
  // returns a read-write deny-none handle. A file another handle has open is not truncated:
  // the call fails with error number 13.
  virtual int create(const char *name) = 0;
  virtual int close(int hand) = 0;
  virtual int64_t read(int hand, int64_t pos, void *buf, size_t len) = 0;
  virtual int64_t write(int hand, int64_t pos, const void *buf, size_t len) = 0;
  virtual int64_t length(int hand) = 0;
  virtual int set_length(int hand, int64_t len) = 0;
  // Makes written bytes visible to other programs (never forces them to stable storage).
  virtual int commit(int hand) = 0;
  // Forces written bytes to stable storage (an application's explicit flush).
  virtual int sync(int hand) = 0;
  virtual int exists(const char *name) = 0;  // 0 when the file exists, else -1
  // Renames a file; refuses (-1) when new_name exists already.
  virtual int rename(const char *old_name, const char *new_name) = 0;
  // Renames old_name to new_name in one step, replacing new_name when it exists; -1 (and
  // nothing changed) when that cannot be done, e.g. across file systems.
  virtual int replace(const char *old_name, const char *new_name) = 0;
  // Gives the file of to_hand the permissions of the file of from_hand, before a new file
  // takes an old one's place (replace). 0 or -1. A platform without permissions does nothing.
  virtual int copy_mode(int from_hand, int to_hand) {
    (void)from_hand;
    (void)to_hand;
    return 0;
  }
  virtual int remove(const char *name) = 0;
  // Locks len bytes at pos for this handle alone, without waiting. A range that overlaps
  // one the same handle holds is refused as held (13). An empty range is granted.
  virtual int lock(int hand, uint64_t pos, uint64_t len) = 0;
  // Releases len bytes at pos; the handle keeps the parts of its ranges outside them.
  virtual int unlock(int hand, uint64_t pos, uint64_t len) = 0;

  // ---- Memory: zero-filled blocks at a fixed address ----
  virtual void *alloc(size_t size) = 0;
  // A block whose bytes the caller fills before it reads them (not zero-filled on a platform
  // that can skip that); freed with free. By default a zero-filled block.
  virtual void *alloc_unfilled(size_t size) { return alloc(size); }
  virtual int free(void *block) = 0;  // 0, or negative when the block cannot be freed

  // ---- Clock ----
  virtual int64_t time_now() = 0;  // seconds
  virtual Plat4Time local_time(int64_t seconds) = 0;
  // Waits until time_now() shows a later second than at the call.
  virtual void delay_next_second() = 0;
  // Waits as delay_next_second() does, asking ready(arg) at short intervals meanwhile (the first
  // after a tenth of a millisecond, then at least every two milliseconds): true as soon as it
  // answers true, false once the next second has come. A refused lock waits this way, so that
  // it is granted soon after the other program lets the range go.
  virtual bool delay_next_second_until(bool (*ready)(void *arg), void *arg) = 0;

  // ---- User interface ----
  // Shows a message box; 0 when it cannot be shown.
  virtual int message_box(const char *title, const char *text, int system_modal) = 0;
  [[noreturn]] virtual void fatal_exit(const char *text) = 0;
};

// A message box handler: receives the title and the text of each box; nonzero when shown.
using Plat4MessageHandler = int (*)(const char *title, const char *text, void *user);
// Installs the handler the default message box hands its boxes to (nullptr: standard
// error again); returns the previous handler.
Plat4MessageHandler plat4_message_handler(Plat4MessageHandler handler, void *user);
// Hands a box to the installed handler and returns its answer; *handled false (and 0) when
// no handler is installed. Used by the default message box.
int plat4_message_hook(const char *title, const char *text, bool *handled);

// The platform in use.
Platform &plat4();
// Installs a platform (nullptr: the default POSIX one); returns the one it replaces.
Platform *plat4_install(Platform *platform);
// The default POSIX platform.
Platform &plat4_posix();
// Run-time error number of the last failed call of the platform in use; 0 after a file call
// that succeeded.
int plat4_errno();
// Sets the error number; its reason is then the system's text of the number (none for 0).
void plat4_set_errno(int number);
// Sets the error number with a reason of its own, a text that lives as long as the program.
void plat4_set_error(int number, const char *reason);
// Why the last failed call failed, as a text for messages ("Permission denied", "No space
// left on device", plat4_reason_held ...); nullptr when the last file call succeeded.
const char *plat4_reason();
// The system's text of an error number ("Is a directory"); nullptr for 0.
const char *plat4_reason_text(int number);

// ---- Text: pure conversions of the platform's character sets ----
// Converts a NUL-terminated text from code page 437 to code page 1252, in place.
void plat4_oem_to_ansi(char *text);
// Upper-cases a NUL-terminated text with the code-page 1252 mapping, in place.
void plat4_ansi_upper(char *text);
unsigned char plat4_ansi_upper_char(unsigned char ch);
unsigned char plat4_oem_to_ansi_char(unsigned char ch);

// ---- Names ----
// The path a name stands for on this system: `\` becomes `/`, a leading drive ("C:") is
// dropped (the name then starts at the root when a separator follows it, else in the current
// directory), and each component that does not exist under its exact spelling is replaced by
// an existing entry of the same name in another case. Components that exist in no spelling
// are kept as given.
std::string plat4_resolve_name(const char *name);
// True when name (read as plat4_resolve_name reads it) names an existing entry under exactly
// this spelling, without any component found in another case.
bool plat4_exists_as_written(const char *name);

}  // namespace vexa

#endif
