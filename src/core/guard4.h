// Ownership inside the implementation: what a function takes for a while (a block, a file
// it is opening, a changed setting of the context, the pending error code) is given back by
// a guard on every path out, early returns included. The C interface stays C; these are the
// C++ helpers behind it.
//
//   | helper            | takes                            | gives back on every path        |
//   |-------------------|----------------------------------|---------------------------------|
//   | U4Block<T>        | a block of u4alloc               | u4free                          |
//   | U4Closing<T, f>   | an object being opened or made   | f(object), unless released      |
//   | U4Setting<T>      | a setting (changed or not)       | the setting's value from before |
//   | E4Aside           | the pending error code (cleared) | that code, or the one taken up  |
#ifndef VEXA_CORE_GUARD4_H
#define VEXA_CORE_GUARD4_H

#include <cstdint>
#include <memory>

#include "d4all.h"

namespace vexa {

// Frees a block of u4alloc (nothing for NULL).
struct U4Free {
  void operator()(void *block) const { u4free(block); }
};

// A block of u4alloc, freed with u4free when the owner goes.
template <class T>
using U4Block = std::unique_ptr<T, U4Free>;

// Calls close on an object when the owner goes.
template <auto close>
struct U4Close {
  template <class T>
  void operator()(T *object) const {
    close(object);
  }
};

// An object that every early return closes with close (d4close of a data file being opened);
// release() hands it over once it is complete.
template <class T, auto close>
using U4Closing = std::unique_ptr<T, U4Close<close>>;

// A setting of the context (or any variable) changed for a scope: the value from before is
// put back on every path out. The one-argument form only keeps the value, for a scope that
// changes it step by step.
template <class T>
class U4Setting {
 public:
  explicit U4Setting(T &setting) : setting_(setting), kept_(setting) {}
  U4Setting(T &setting, T value) : setting_(setting), kept_(setting) { setting_ = value; }
  ~U4Setting() { setting_ = kept_; }
  U4Setting(const U4Setting &) = delete;
  U4Setting &operator=(const U4Setting &) = delete;

  // The value from before, which is put back.
  const T &kept() const { return kept_; }

 private:
  T &setting_;
  T kept_;
};

// The context's pending error code put aside: cleared for the scope, so that the calls in it
// run, and put back on every path out. take_pending() takes up a newer failure in its place.
class E4Aside {
 public:
  explicit E4Aside(VEXA4 *vexa) : vexa_(vexa), code_(e4set(vexa, 0)) {}
  ~E4Aside() { e4set(vexa_, code_); }
  E4Aside(const E4Aside &) = delete;
  E4Aside &operator=(const E4Aside &) = delete;

  // The code that is put back.
  int16_t code() const { return code_; }
  // A failure met in the scope becomes the code put back, and is cleared meanwhile.
  void take_pending() {
    if (vexa_->error_code < 0) code_ = e4set(vexa_, 0);
  }

 private:
  VEXA4 *vexa_;
  int16_t code_;
};

}  // namespace vexa

#endif
