// vexa: the command-line tool over the library.
#include <cstdio>
#include <cstring>

#include "d4all.h"

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("vexa %s\n", VEXA_VERSION_TEXT);
    return 0;
  }
  std::fprintf(stderr, "usage: vexa COMMAND [ARGS]\n");
  return 2;
}
