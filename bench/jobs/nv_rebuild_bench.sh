#!/usr/bin/env bash
# nv_rebuild_bench.sh BUILD_DIR: the NV rebuild of a listed 16 MiB imagefs image (place, unpack,
# patch an nvrw and an nvrwo member, pack; no device read-back) against running the extractor and
# mkfs.jffs2 by hand on the same image, with the options the tool scripts pass. Best of three each.
set -euo pipefail
build=$(cd "$1" && pwd)
bench=$build/bench/vz_nv_rebuild_bench
extractor=$build/program/imagefs_tool/jffs2_extract/vzjffs2x
PATH=$PATH:/usr/sbin:/sbin
image_bytes=$((16 << 20))

work=$(mktemp -d "${TMPDIR:-/tmp}/vzbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# About 14 MiB of members: half random, half text that zlib has to work at, plus the two NV
# containers the rebuild patches.
mkdir tree input
head -c $((64 << 10)) /dev/urandom >tree/nvrwall.bin
head -c $((64 << 10)) /dev/urandom >tree/nvrwoall.bin
for i in 0 1 2 3 4 5 6; do
  head -c $((1 << 20)) /dev/urandom >"tree/random_$i.bin"
  seq -f "record %09g of part $i: status ok, retries 0" $((i * 40000)) 100000000 |
    head -c $((1 << 20)) >"tree/text_$i.txt" || true
done
mkfs.jffs2 -U -l -e 0x10000 --pad=$image_bytes -r tree -o input/ap_imagefs.img
[ "$(stat -c %s input/ap_imagefs.img)" -eq "$image_bytes" ] ||
  { echo "nvrebuild bench: the image is not 16 MiB" >&2; exit 1; }
head -c 4096 /dev/urandom >input/ap_nvrw_0x100.bin
head -c 4096 /dev/urandom >input/ap_nvrwo_0x200.bin

mkdir -p program/config
cp -r "$build/program/imagefs_tool" program/
cat >program/config/product.ini <<INI
[imagefs]
largefile_split_enable=no
[jffs2]
erase_block=0x10000
endian=little
pad=$image_bytes
INI

if ! read -r ours place rebuild < <("$bench" "$work/program" "$work/input/ap_imagefs.img" \
    "$work/input/ap_nvrw_0x100.bin" "$work/input/ap_nvrwo_0x200.bin" 3 2>ours.log); then
  echo "nvrebuild bench: the rebuild failed" >&2
  tail -n 20 ours.log >&2
  exit 1
fi
[ -n "${ours:-}" ] || { echo "nvrebuild bench: the rebuild failed" >&2; tail -n 20 ours.log >&2; exit 1; }

# What the two scripts run, without the scripts.
by_hand() {
  rm -rf manual/fs_1 manual/new.img
  mkdir -p manual
  "$extractor" input/ap_imagefs.img manual/fs_1
  mkfs.jffs2 -U -l -e 65536 --pad=$image_bytes -r manual/fs_1 -o manual/new.img
}
ref=""
for _ in 1 2 3; do
  t=$( { TIMEFORMAT=%R; time by_hand >/dev/null 2>&1; } 2>&1 )
  if [ -z "$ref" ] || awk -v a="$t" -v b="$ref" 'BEGIN{exit !(a < b)}'; then ref=$t; fi
done
[ "$(stat -c %s manual/new.img 2>/dev/null || echo 0)" -eq "$image_bytes" ] ||
  { echo "nvrebuild bench: the commands by hand failed" >&2; exit 1; }

awk -v o="$ours" -v r="$ref" -v p="$place" -v b="$rebuild" 'BEGIN{
  printf "NV rebuild 16 MiB imagefs: ours %.2f s, by hand %.2f s, ratio %.2f (target <= 1.5)\n", o, r, o/r
  printf "  ours: placing the old image %.3f s, unpack + patch + pack %.3f s\n", p, b }'
