#!/usr/bin/env bash
# fast_download_bench.sh BUILD_DIR: a 16 MiB download through vezodeviru-cli to the simulated
# device announcing 64 KiB packets, in the default and in the fast reply mode, each against its
# floor measured in the same run: the waits that mode prescribes plus the pseudo-terminal's raw
# transfer time for the same bytes. Then the fast download with --verify-after-write against a
# fast upload of the same 16 MiB.
#
# Prescribed waits (see download_bench.sh for the default mode's list):
#   both modes   the loader stages (their pauses and reads keep the default timing) and the
#                500 ms at the end of each session
#   default      20 ms after each one-chunk command send, 1 + 10 ms after each reply, and the
#                read rule's 500 ms for the table's "OKAY", the announcement after compat_write
#                and the answer to every packet
#   fast         nothing else
# The fast mode's floor also counts the device's own handling time: the simulator's CPU time
# (user + system), which includes its side of the pty transfer and so errs on the generous side;
# the ratio without it is printed too.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/release_fixture.sh"
build=$(cd "$1" && pwd)
cli=$build/program/vezodeviru-cli
sim=$build/program/kt48sim
raw=$build/bench/vz_pty_raw_bench
mib=16
packet=$((64 << 10))

work=$(mktemp -d "${TMPDIR:-/tmp}/vzbench-XXXXXX")
simpid=  # the /usr/bin/time that runs the simulated device
stop_sim() {
  if [ -n "$simpid" ]; then
    # The device is the child of time; ending it lets time report and exit.
    local device
    device=$(pgrep -P "$simpid" || true)
    if [ -n "$device" ]; then kill "$device" 2>/dev/null || true; fi
    wait "$simpid" 2>/dev/null || true
  fi
  simpid=
}
cleanup() { stop_sim; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"

make_release "$build" 0x8000000 "$mib"
boot=(tloader.bin tboot.bin partition.bin)

# start_sim NAME [ARGS...]: a fresh simulated device whose CPU time goes to NAME.simtime
start_sim() {
  local name=$1
  shift
  rm -rf root && mkdir root
  /usr/bin/time -o "$name.simtime" -f '%U %S' "$sim" --device-root "$work/root" \
    --packet-size "$packet" --enumeration-delay 0 "$@" >"$name.sim.log" 2>&1 &
  simpid=$!
  for _ in $(seq 100); do
    grep -q "^phase boot ROM" "$name.sim.log" && return 0
    sleep 0.05
  done
  echo "fast download bench: the simulated device did not start" >&2
  exit 1
}

# run NAME CLI-ARGS...: one device command against a fresh device; its wall time in NAME.time
run() {
  local name=$1
  shift
  start_sim "$name" $([ "$1" = download ] && echo --once)
  if ! VEZODEVIRU_DEVICE_ROOT=$work/root /usr/bin/time -o "$name.time" -f '%e' \
      "$cli" --program-folder "$work/program" --lang en --no-progress "$@" 2>"$name.log"; then
    echo "fast download bench: $name failed" >&2
    tail -n 20 "$name.log" >&2
    exit 1
  fi
  if [ "$1" = download ]; then wait "$simpid" || true; simpid=; else stop_sim; fi
}

run default download --wait 10 "${boot[@]}" ap_kernel.bin
run fast download --wait 10 --fast-replies "${boot[@]}" ap_kernel.bin
run verify download --wait 10 --fast-replies --verify-after-write "${boot[@]}" ap_kernel.bin
run upload upload --wait 10 --fast-replies --partition kernel --length $((mib << 20)) \
  -o "$work/up.bin" "${boot[@]}"

packets=$(grep -c "Packet [0-9]* sent" default.log)
fast_packets=$(grep -c "Packet [0-9]* sent" fast.log)
[ "$packets" = "$fast_packets" ] || { echo "fast download bench: packet counts differ" >&2; exit 1; }
extra=$((tloader_bytes + tboot_bytes - 64 + 4096 + 100))
rawtime=$("$raw" $((packet + 4)) "$packets" "$extra")

awk -v d="$(cat default.time)" -v f="$(cat fast.time)" -v v="$(cat verify.time)" \
    -v u="$(cat upload.time)" -v simcpu="$(cat fast.simtime)" -v raw="$rawtime" -v n="$packets" \
    -v mib="$mib" 'BEGIN {
  split(simcpu, c, " "); device = c[1] + c[2]
  stages = (500+10+10+10+300+10+10) + (500+0+0+10+300+0+10) + 8 * (1 + 10)
  common = (stages + 500) / 1000
  sends = (4 + n + 1) * 20
  replies = (4 + n) * (1 + 10)
  readrule = (2 + n) * 500
  dfloor = common + (sends + replies + readrule) / 1000 + raw
  ffloor = common + raw + device
  printf "download %d MiB, 64 KiB packets, default mode: ours %.2f s, floor %.2f s, ratio %.3f\n", mib, d, dfloor, d / dfloor
  printf "download %d MiB, 64 KiB packets, fast mode: ours %.2f s, floor %.2f s, ratio %.3f (target <= 1.2); default / fast %.1f (target >= 10)\n", mib, f, ffloor, f / ffloor, d / f
  printf "  fast floor: prescribed waits %.2f s + pty raw transfer %.3f s + device CPU %.3f s; without the device time the ratio is %.3f; %d packets\n", common, raw, device, f / (common + raw), n
  printf "  fast over its waits: ours %.2f s against raw transfer %.3f s + device CPU %.3f s, ratio %.3f\n", f - common, raw, device, (f - common) / (raw + device)
  printf "verify after write, %d MiB, fast mode: adds %.2f s; a fast upload of the same bytes takes %.2f s, ratio %.3f (target <= 1)\n", mib, v - f, u, (v - f) / u
}'
