#!/usr/bin/env bash
# merge_bench.sh BUILD_DIR: merging and verifying 1 GiB of images against cat + md5sum over
# the same bytes, with the peak memory of each run.
set -euo pipefail
build=$1
cli=$build/program/vezodeviru-cli
work=$(mktemp -d "${TMPDIR:-/tmp}/vzbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

{ head -c 60 /dev/zero; head -c 4036 /dev/urandom; } > tloader.bin
{ head -c 20 /dev/zero; printf '\x00\x08\x00\x00'; head -c 65512 /dev/urandom; } > tboot.bin
printf '[imagefs]\nlargefile_split_enable=no\n' > product.ini
cat > partition.ini <<'INI'
[PartitionHead]
partition_entrys=4
[Partition0]
partition_name=kernel
partition_size=0x10000000
[Partition1]
partition_name=rootfs
partition_size=0x10000000
[Partition2]
partition_name=data
partition_size=0x10000000
[Partition3]
partition_name=cache
partition_size=0x10000000
INI
"$cli" --lang en genpartition partition.ini partition.bin 2>/dev/null
files=(tloader.bin tboot.bin partition.bin product.ini)
for p in kernel rootfs data cache; do
  head -c $((256 << 20)) /dev/urandom > "ap_$p.bin"
  files+=("ap_$p.bin")
done

# seconds and peak resident KiB of a command
measure() {
  /usr/bin/time -o "$work/time.txt" -f '%e %M' "$@" >/dev/null 2>&1
  tail -n 1 "$work/time.txt"
}
best() {  # best of three runs: "seconds kib"
  local b="" r
  for _ in 1 2 3; do
    r=$(measure "$@")
    if [ -z "$b" ] || awk -v a="${r%% *}" -v c="${b%% *}" 'BEGIN{exit !(a<c)}'; then b=$r; fi
  done
  echo "$b"
}

cat "${files[@]}" > /dev/null  # warm the page cache
ref=$(best bash -c 'cat "$@" | md5sum' _ "${files[@]}")
merge=$(best "$cli" --lang en --no-progress merge -o combined.bin "${files[@]}")
vref=$(best bash -c 'cat combined.bin | md5sum')
verify=$(best "$cli" --lang en --no-progress verify combined.bin)

bytes=$(stat -c %s combined.bin)
report() {  # name ours ref
  awk -v n="$1" -v o="${2%% *}" -v m="${2##* }" -v r="${3%% *}" -v b="$bytes" 'BEGIN{
    printf "%s: ours %.0f MB/s (%.2f s, peak %.1f MiB), cat+md5sum %.0f MB/s (%.2f s), ratio %.2f\n",
      n, b/o/1e6, o, m/1024, b/r/1e6, r, r/o }'
}
report "merge 1 GiB" "$merge" "$ref"
report "verify 1 GiB" "$verify" "$vref"
