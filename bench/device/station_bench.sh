#!/usr/bin/env bash
# station_bench.sh BUILD_DIR: the production line's parallelism. The same 16 MiB image through
# `vezodeviru-cli station` to 4 simulated boards and to 1 board alone, in the same run; the
# ratio of the two wall times (target <= 1.3) and the host CPU time per unit.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/release_fixture.sh"
build=$(cd "$1" && pwd)
cli=$build/program/vezodeviru-cli
sim=$build/program/kt48sim
mib=16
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

make_release "$build" 0x2000000 "$mib"
cli=("$cli" --program-folder "$work/program")

# run_station BOARDS: prints "wall user sys" of a station run that flashes BOARDS boards.
run_station() {
  local boards=$1 root=$work/root$1
  mkdir -p "$root"
  "$sim" --device-root "$root" --boards "$boards" --packet-size "$packet" --enumeration-delay 0 \
    >"sim$boards.log" 2>&1 &
  simpid=$!
  for _ in $(seq 100); do
    [ "$(grep -c "phase boot ROM" "sim$boards.log")" -ge "$boards" ] && break
    sleep 0.05
  done
  if ! VEZODEVIRU_DEVICE_ROOT=$root /usr/bin/time -o "time$boards.txt" -f '%e %U %S' \
      "${cli[@]}" --lang en --no-progress --yes station --count "$boards" --timeout 30 \
      --records "records$boards.jsonl" tloader.bin tboot.bin partition.bin ap_kernel.bin \
      2>"cli$boards.log"; then
    echo "station bench: the run over $boards boards failed" >&2
    tail -n 20 "cli$boards.log" >&2
    exit 1
  fi
  stop_sim
  [ "$(grep -c '"result":"ok"' "records$boards.jsonl")" -eq "$boards" ] ||
    { echo "station bench: not every one of $boards units succeeded" >&2; exit 1; }
  cat "time$boards.txt"
}

read -r one_wall one_user one_sys < <(run_station 1)
read -r four_wall four_user four_sys < <(run_station 4)
awk -v w1="$one_wall" -v u1="$one_user" -v s1="$one_sys" \
    -v w4="$four_wall" -v u4="$four_user" -v s4="$four_sys" -v mib="$mib" 'BEGIN {
  printf "station %d MiB: 4 boards %.2f s, 1 board %.2f s, ratio %.3f (target <= 1.3)\n",
    mib, w4, w1, w4 / w1
  printf "  host CPU per unit: %.0f ms with 4 boards, %.0f ms alone\n",
    (u4 + s4) * 1000 / 4, (u1 + s1) * 1000
}'
