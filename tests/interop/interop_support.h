// Helpers of the interoperability tests: a library context per test, the sample table shared
// with the peer programs, and a dump of a data file in the format of peer_dbf.py.
#ifndef VEXA_INTEROP_SUPPORT_H
#define VEXA_INTEROP_SUPPORT_H

#include <ostream>
#include <string>
#include <vector>

#include "d4all.h"

namespace vexa_interop {

// A library context set up with the defaults and undone at the end of its scope.
class Context {
 public:
  Context() { d4init(&vexa_); }
  ~Context() { d4init_undo(&vexa_); }
  Context(const Context &) = delete;
  Context &operator=(const Context &) = delete;
  VEXA4 *operator->() { return &vexa_; }
  VEXA4 *get() { return &vexa_; }

 private:
  VEXA4 vexa_;
};

// The fields of the sample table: NAME C(20), QTY N(8,0), PRICE N(10,2), RATIO F(12,4), WHEN D, OK L.
const FIELD4INFO *sample_fields();

// The sample table as dumped: the field line, then one line per record in record order.
std::vector<std::string> sample_dump();

// Appends the sample records to an open data file with the sample fields; 0 or the first failure.
int append_sample(DATA4 *data);

// Dumps every record of an open data file as peer_dbf.py does (fields line first).
std::vector<std::string> dump_data(DATA4 *data);

// The dump with the live records before the deleted ones, the order python3-dbfread reports.
std::vector<std::string> live_first(const std::vector<std::string> &dump);

// Splits a program's output into lines.
std::vector<std::string> lines_of(const std::string &text);

// A peer program that reads and writes data files.
struct Peer {
  const char *name;   // as the test reports it
  const char *probe;  // command that succeeds when the peer is installed
  const char *dump;   // command prefix that dumps a file (its name is appended)
  const char *write;  // command prefix that writes the sample table, or NULL
  bool live_first;    // lists deleted records last
  bool long_char;     // reads character fields longer than 255 (length in bytes 16 and 17)
};
const std::vector<Peer> &peers();
inline void PrintTo(const Peer &peer, std::ostream *out) { *out << peer.name; }

// Whether the peer is installed (probed once).
bool peer_available(const Peer &peer);

// Runs a peer command on a file (shell-quoted); returns its exit status and its output.
int run_peer(const char *prefix, const std::string &file, std::string *out);

}  // namespace vexa_interop

#endif
