/* The client side of the tolvod throughput run, in C so that the client is never what sets
 * the pace: it greets, sizes pane-1, turns the shell's echo off, types `cat FILE; printf ...`
 * and reads every line the daemon sends until a rendered screen shows the end marker.
 *
 *   reader SOCKET FILE ROWS COLS
 *
 * Prints "<seconds> <pane_output events> <resynchronising snapshots>".
 */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

static char* buf;
static size_t cap = 1 << 24, len = 0, pos = 0;
static int fd;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static void send_all(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) {
      perror("send");
      exit(1);
    }
    p += w;
    n -= (size_t)w;
  }
}

/* The next line (without "\n"), valid until the next call; NULL at the end. */
static char* next_line(size_t* out_len) {
  for (;;) {
    char* nl = memchr(buf + pos, '\n', len - pos);
    if (nl) {
      char* line = buf + pos;
      *out_len = (size_t)(nl - line);
      pos = (size_t)(nl - buf) + 1;
      return line;
    }
    if (pos > 0) {
      memmove(buf, buf + pos, len - pos);
      len -= pos;
      pos = 0;
    }
    if (len == cap) {
      cap *= 2;
      buf = realloc(buf, cap);
    }
    ssize_t r = recv(fd, buf + len, cap - len, 0);
    if (r <= 0) return NULL;
    len += (size_t)r;
  }
}

static int starts_with(const char* line, size_t n, const char* prefix) {
  size_t k = strlen(prefix);
  return n >= k && memcmp(line, prefix, k) == 0;
}

static void command(const char* body) {
  char* line;
  if (asprintf(&line, "{\"type\":\"command\",\"command\":%s}\n", body) < 0) exit(1);
  send_all(line, strlen(line));
  free(line);
}

static void type_text(const char* text) {
  size_t n = strlen(text);
  char* body = malloc(n * 4 + 128);
  char* p = body + sprintf(body, "{\"type\":\"pty_input\",\"pane_id\":\"pane-1\",\"data\":[");
  for (size_t i = 0; i < n; ++i) p += sprintf(p, i ? ",%u" : "%u", (unsigned char)text[i]);
  strcpy(p, "]}");
  command(body);
  free(body);
}

/* Reads up to the reply of the last command (the next line that is not an event). */
static void await_reply(void) {
  size_t n;
  char* line;
  while ((line = next_line(&n)) && starts_with(line, n, "{\"type\":\"event\"")) {
  }
  if (!line) {
    fprintf(stderr, "connection ended\n");
    exit(1);
  }
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: reader SOCKET FILE ROWS COLS\n");
    return 2;
  }
  buf = malloc(cap);
  fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  strncpy(addr.sun_path, argv[1], sizeof(addr.sun_path) - 1);
  if (connect(fd, (struct sockaddr*)&addr, sizeof(addr)) != 0) {
    perror("connect");
    return 1;
  }
  size_t n;
  next_line(&n); /* hello */
  next_line(&n); /* snapshot */

  char body[256];
  snprintf(body, sizeof body,
           "{\"type\":\"resize\",\"pane_id\":\"pane-1\",\"rows\":%s,\"cols\":%s}", argv[3],
           argv[4]);
  command(body);
  await_reply();
  type_text("stty -echo\n");
  await_reply();
  /* Let the shell settle, taking what it prints meanwhile. */
  double settle = now() + 0.5;
  while (now() < settle) {
    struct timeval tv = {0, 50000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t r = recv(fd, buf + len, cap - len, 0);
    if (r > 0) len += (size_t)r;
    while (memchr(buf + pos, '\n', len - pos)) next_line(&n);
  }
  struct timeval none = {0, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);

  char* typed;
  if (asprintf(&typed, "cat %s; printf 'END-OF-%%s\\n' BENCH\n", argv[2]) < 0) return 1;
  double started = now();
  type_text(typed);
  long events = 0, snapshots = 0;
  char* line;
  while ((line = next_line(&n))) {
    if (starts_with(line, n, "{\"type\":\"event\",\"event\":{\"type\":\"pane_output\"")) {
      ++events;
      if (memmem(line, n, "END-OF-BENCH", 12)) break;
    } else if (starts_with(line, n, "{\"type\":\"snapshot\"")) {
      ++snapshots;
      if (snapshots > 1 && memmem(line, n, "END-OF-BENCH", 12)) break;
    }
  }
  if (!line) {
    fprintf(stderr, "connection ended before the end marker\n");
    return 1;
  }
  /* The first snapshot is the reply to the typed command. */
  printf("%.6f %ld %ld\n", now() - started, events, snapshots > 0 ? snapshots - 1 : 0);
  return 0;
}
