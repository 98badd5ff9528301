// Export helpers. Public functions are declared with V4API in the headers under include/;
// each definition's translation unit adds the upper-case alias with V4ALIAS.
#ifndef VEXA_CORE_EXPORT_H
#define VEXA_CORE_EXPORT_H

#include "d4all.h"

// Exports UPPER as a second name of the C function lower (same address).
#define V4ALIAS(lower, UPPER) \
  extern "C" decltype(lower) UPPER __attribute__((alias(#lower), visibility("default")));

// The same for a function that does not return.
#define V4ALIAS_NORETURN(lower, UPPER)                                                   \
  extern "C" decltype(lower) UPPER                                                        \
      __attribute__((alias(#lower), visibility("default"), noreturn));

#endif
