// Usage handling of the benchmark programs: -h/--help prints the usage on standard output
// and exits 0; a bad argument prints it on standard error and exits 2. No argument is ever
// taken for a file name when it looks like an option.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orva::bench {

inline bool isHelp(const char* arg) { return std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0; }

// Exits after printing `usage` when an argument asks for help or is an unknown option (any
// argument beginning with "-" that is not a negative number), or when fewer than `minArgs`
// or more than `maxArgs` positional arguments are given.
inline void checkUsage(int argc, char** argv, int minArgs, int maxArgs, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    if (isHelp(argv[i])) {
      std::fputs(usage, stdout);
      std::exit(0);
    }
    if (argv[i][0] == '-' && !(argv[i][1] >= '0' && argv[i][1] <= '9')) {
      std::fprintf(stderr, "unknown option %s\n%s", argv[i], usage);
      std::exit(2);
    }
  }
  if (argc - 1 < minArgs || argc - 1 > maxArgs) {
    std::fputs(usage, stderr);
    std::exit(2);
  }
}

}  // namespace orva::bench
