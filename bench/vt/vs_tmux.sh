#!/usr/bin/env bash
# Feeds the emulator benchmark's two 64 MiB streams (plain text, SGR-heavy) to tmux and reports
# how fast tmux consumes them, next to the emulator's own figures.
#   bench/vt/vs_tmux.sh [BUILD_DIR]     (default build-vt-rel, a Release build with TOLVO_BENCH=ON)
# For each stream a private tmux server runs a detached 200x50 session whose pane, once told to
# start, puts its terminal in raw mode, cats the file and then sets the pane title to a marker.
# tmux processes a pane's output in order, so the stream has been consumed when the title
# shows the marker; the time from the start signal to then is tmux's time for the stream.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-vt-rel}
bench="$build/bin/tolvo_vt_bench"
[ -x "$bench" ] || { echo "build $bench first (Release, -DTOLVO_BENCH=ON)" >&2; exit 1; }
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vt-vs-tmux.XXXXXX")
sock="$work/sock"
trap 'tmux -S "$sock" kill-server >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
"$bench" --dump-streams="$work"

now_ns() { date +%s%N; }

tmux_rate() {
  local file=$1 marker="consumed-$RANDOM"
  tmux -S "$sock" -f /dev/null new-session -d -s bench -x 200 -y 50 \
    "tmux -S '$sock' wait-for go; stty raw -echo; cat '$file'; printf '\\033]2;$marker\\007'; exec sleep 3600"
  local start
  start=$(now_ns)
  tmux -S "$sock" wait-for -S go
  local deadline=$((SECONDS + 300))
  until [ "$(tmux -S "$sock" display -p -t bench '#{pane_title}')" = "$marker" ]; do
    [ $SECONDS -lt $deadline ] || { echo "tmux did not finish $file" >&2; exit 1; }
    sleep 0.01
  done
  local end
  end=$(now_ns)
  tmux -S "$sock" kill-server
  local bytes
  bytes=$(stat -c %s "$file")
  awk -v b="$bytes" -v ns="$((end - start))" \
    'BEGIN { printf "%.1f MB/s (%.2f s for %.0f MiB)\n", b / (ns / 1e9) / 1e6, ns / 1e9, b / 1048576 }'
}

echo "tmux $(tmux -V | cut -d' ' -f2), 200x50 pane:"
echo "  plain text:  $(tmux_rate "$work/plain.stream")"
echo "  SGR-heavy:   $(tmux_rate "$work/sgr.stream")"
echo "tolvo vt emulator, 200x50 screen (MB/s = 10^6 bytes/s):"
"$bench" --benchmark_filter='BM_PlainText|BM_SgrHeavy' --benchmark_format=csv 2>/dev/null |
  awk -F, '/BM_/ { gsub(/"/, "", $1); printf "  %-32s %.1f MB/s\n", $1, $6 / 1e6 }'
