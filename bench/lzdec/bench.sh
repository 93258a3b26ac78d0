#!/usr/bin/env bash
# bench.sh BUILD_DIR: lzdec against xz -dc on one 256 MiB .lzma file, best of three runs each,
# both writing a file. Ratio = xz time / our time (above 1: lzdec is faster).
# The input (shared libraries of this machine, compressed once by xz and given its exact size)
# is kept in BUILD_DIR/bench-lzdec for later runs.
set -euo pipefail
build=$(cd "$1" && pwd)
lzdec=$build/program/lzdec
work=$build/bench-lzdec
size=$((256 << 20))
mkdir -p "$work"
cd "$work"
trap 'rm -f ours.bin xz.bin' EXIT

if [ ! -s input.lzma ]; then
  echo "lzdec: making the 256 MiB input (once)" >&2
  { find /usr/lib /usr/bin -type f -size +64k -print0 2>/dev/null | sort -z |
      xargs -0 cat 2>/dev/null || true; } | head -c "$size" > plain.bin
  while [ "$(stat -c %s plain.bin)" -lt "$size" ]; do
    cat plain.bin plain.bin | head -c "$size" > plain.tmp
    mv plain.tmp plain.bin
  done
  xz --format=lzma -0 -c plain.bin > input.tmp
  # xz stores "size unknown"; write the exact size, as the tool requires (the end marker stays).
  printf "$(printf '\\%03o' $((size & 255)) $((size >> 8 & 255)) $((size >> 16 & 255)) \
    $((size >> 24 & 255)) 0 0 0 0)" | dd of=input.tmp bs=1 seek=5 conv=notrunc status=none
  rm plain.bin
  mv input.tmp input.lzma
fi

measure() {  # seconds and peak resident KiB of a command whose output is $1
  local out=$1; shift
  rm -f "$out"
  { /usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -n 1; }
}
best() {  # best of three: "seconds kib"
  local b="" r
  for _ in 1 2 3; do
    r=$(measure "$@")
    if [ -z "$b" ] || awk -v a="${r%% *}" -v c="${b%% *}" 'BEGIN{exit !(a<c)}'; then b=$r; fi
  done
  echo "$b"
}

cat input.lzma > /dev/null  # warm the page cache
ours=$(best ours.bin "$lzdec" -k -o ours.bin input.lzma)
ref=$(best xz.bin bash -c 'xz -dc --format=lzma input.lzma > xz.bin')
[ "$(stat -c %s ours.bin)" -eq "$size" ] && cmp -s ours.bin xz.bin || {
  echo "lzdec: output differs from xz's" >&2
  exit 1
}
awk -v o="${ours%% *}" -v m="${ours##* }" -v r="${ref%% *}" -v n="${ref##* }" 'BEGIN{
  printf "lzdec: ours %.2f s, xz -dc %.2f s, ratio %.2f\n", o, r, r/o
  printf "lzdec: peak memory ours %.1f MiB, xz -dc %.1f MiB\n", m/1024, n/1024 }'
