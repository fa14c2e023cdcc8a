/* The anchor of the throughput run: the same `cat FILE; printf ...` in a shell on a
 * pseudo-terminal of ROWS x COLS, its output read straight from the master side and dropped,
 * so that what is left is the cost of the program and of the terminal driver alone. The clock
 * runs from the start of the shell until the end marker has been read.
 *
 *   pty_reader FILE ROWS COLS
 *
 * Prints "<seconds>".
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: pty_reader FILE ROWS COLS\n");
    return 2;
  }
  struct winsize size = {.ws_row = (unsigned short)atoi(argv[2]),
                         .ws_col = (unsigned short)atoi(argv[3])};
  char* script;
  if (asprintf(&script, "cat '%s'; printf 'END-OF-%%s\\n' BENCH", argv[1]) < 0) return 1;

  double started = now();
  int master;
  pid_t pid = forkpty(&master, NULL, NULL, &size);
  if (pid < 0) {
    perror("forkpty");
    return 1;
  }
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", script, (char*)NULL);
    _exit(127);
  }

  static const char marker[] = "END-OF-BENCH";
  const size_t k = sizeof marker - 1;
  /* The same read size as the daemon's pane reader. */
  char buf[8192 + sizeof marker];
  size_t kept = 0; /* tail of the previous read, for a marker cut in two */
  for (;;) {
    ssize_t r = read(master, buf + kept, 8192);
    if (r <= 0) {
      fprintf(stderr, "output ended before the end marker\n");
      return 1;
    }
    size_t n = kept + (size_t)r;
    if (memmem(buf, n, marker, k)) break;
    kept = n < k - 1 ? n : k - 1;
    memmove(buf, buf + n - kept, kept);
  }
  double elapsed = now() - started;
  close(master);
  waitpid(pid, NULL, 0);
  printf("%.6f\n", elapsed);
  return 0;
}
