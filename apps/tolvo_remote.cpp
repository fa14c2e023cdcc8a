// tolvo-remote: connects the live zep sessions in tolvo to a paired remote app, and reads the
// saved conversations of this computer from the command line.
//
// The connector lives in tolvo-remote-core.so beside this program, which loads it and hands it
// the command line. Loading it means relocating the tables of OpenSSL and SQLite linked into
// it, a write to some 120 pages before anything runs; `--version` alone is answered here
// without them. This file therefore uses the C library only: no C++ runtime to set up either.

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "remote/main/version.hpp"

namespace {

using Main = int (*)(int, char**);

bool asks_version(int argc, char** argv) {
  return argc == 2 && (strcmp(argv[1], "--version") == 0 || strcmp(argv[1], "-V") == 0);
}

int fail(const char* what, const char* detail) {
  fprintf(stderr, "tolvo-remote: %s: %s\n", what, detail);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using tolvo::remote::cli::kProgramName;
  using tolvo::remote::cli::kVersion;
  if (asks_version(argc, argv)) {
    printf("%.*s %.*s\n", static_cast<int>(kProgramName.size()), kProgramName.data(),
           static_cast<int>(kVersion.size()), kVersion.data());
    return fflush(stdout) == 0 ? 0 : 1;
  }
  // The module is found beside this program's own file, wherever it was started from.
  static const char kModule[] = "tolvo-remote-core.so";
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) {
    return fail("cannot find its own program file", strerror(errno));
  }
  path[n] = '\0';
  char* slash = strrchr(path, '/');
  if (slash == nullptr || static_cast<size_t>(slash + 1 - path) + sizeof kModule > sizeof path) {
    return fail("cannot find its own program file", path);
  }
  memcpy(slash + 1, kModule, sizeof kModule);
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return fail("cannot load the connector", dlerror());
  auto run = reinterpret_cast<Main>(dlsym(module, "tolvo_remote_main"));
  if (run == nullptr) return fail("cannot load the connector", dlerror());
  return run(argc, argv);
}
