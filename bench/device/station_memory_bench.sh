#!/usr/bin/env bash
# station_memory_bench.sh BUILD_DIR [BOARDS...]: the production line's memory. A 256 MiB image
# through `vezodeviru-cli station` to 1, 4 and 16 simulated boards (or the BOARDS given); the
# peak resident memory of the station process for each, and the ratio of the largest run's
# peak to the one board's (target <= 2). The image is large, so the runs use the fast reply
# mode and 1 MiB packets: at the default reply mode each packet waits out the quiet rule.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/release_fixture.sh"
build=$(cd "$1" && pwd)
shift
boards_list=("$@")
[ ${#boards_list[@]} -gt 0 ] || boards_list=(1 4 16)
cli=$build/program/vezodeviru-cli
sim=$build/program/kt48sim
mib=256
packet=$((1 << 20))

work=$(mktemp -d "${TMPDIR:-/tmp}/vzbench-XXXXXX")
simpid=
stop_sim() {
  if [ -n "$simpid" ]; then kill -TERM "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true; fi
  simpid=
}
cleanup() { stop_sim; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"

make_release "$build" 0x11000000 "$mib"
cli=("$cli" --program-folder "$work/program")

# peak_kib BOARDS: prints the station's peak resident set in KiB over a run that flashes BOARDS
# boards.
peak_kib() {
  local boards=$1 root=$work/root$1
  mkdir -p "$root"
  "$sim" --device-root "$root" --boards "$boards" --packet-size "$packet" --enumeration-delay 0 \
    >"sim$boards.log" 2>&1 &
  simpid=$!
  for _ in $(seq 200); do
    [ "$(grep -c "phase boot ROM" "sim$boards.log")" -ge "$boards" ] && break
    sleep 0.05
  done
  if ! VEZODEVIRU_DEVICE_ROOT=$root /usr/bin/time -o "mem$boards.txt" -f '%M' \
      "${cli[@]}" --lang en --no-progress --yes station --count "$boards" --timeout 60 \
      --fast-replies --records "records$boards.jsonl" tloader.bin tboot.bin partition.bin \
      ap_kernel.bin 2>"cli$boards.log"; then
    echo "station memory bench: the run over $boards boards failed" >&2
    tail -n 20 "cli$boards.log" >&2
    exit 1
  fi
  stop_sim
  [ "$(grep -c '"result":"ok"' "records$boards.jsonl")" -eq "$boards" ] ||
    { echo "station memory bench: not every one of $boards units succeeded" >&2; exit 1; }
  tail -n 1 "mem$boards.txt"
}

one=
for boards in "${boards_list[@]}"; do
  kib=$(peak_kib "$boards")
  [ -n "$one" ] || one=$kib
  awk -v b="$boards" -v k="$kib" -v o="$one" -v mib="$mib" 'BEGIN {
    printf "station %d MiB peak memory: %d board%s %.0f MiB, ratio to the first run %.2f (target <= 2)\n",
      mib, b, b == 1 ? "" : "s", k / 1024, k / o }'
done
