#!/usr/bin/env bash
# download_bench.sh BUILD_DIR: a 64 MiB download through vezodeviru-cli to the simulated device
# announcing 1 MiB packets, against a floor measured in the same run: the waits the protocol
# prescribes plus the pseudo-terminal's raw transfer time for the same bytes.
#
# The prescribed waits, per the step table and the channel's rules:
#   loader stages    pause after each send: TLoader 500+10+10+10+300+10+10 ms, TBoot
#                    500+0+0+10+300+0+10 ms; after each of the 4 replies per stage 1 ms
#                    (after the read) + 10 ms (after the receive step)
#   TBoot commands   20 ms after each one-chunk send (sync, set partitions, table,
#                    compat_write, every packet, reboot); 1 + 10 ms after each reply
#   read rule        a reply shorter than its receive capacity ends only when no byte came for
#                    more than 500 ms: the table's "OKAY", and every announcement and "OKAY"
#                    after compat_write and each packet
#   session end      500 ms
# The simulated device re-enumerates without delay, so no device time is in the floor.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/release_fixture.sh"
build=$(cd "$1" && pwd)
cli=$build/program/vezodeviru-cli
sim=$build/program/kt48sim
raw=$build/bench/vz_pty_raw_bench
mib=64
packet=$((1 << 20))

work=$(mktemp -d "${TMPDIR:-/tmp}/vzbench-XXXXXX")
simpid=
cleanup() {
  if [ -n "$simpid" ]; then kill "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

make_release "$build" 0x8000000 "$mib"
cli=("$cli" --program-folder "$work/program")

mkdir root
"$sim" --device-root "$work/root" --packet-size "$packet" --enumeration-delay 0 --once \
  >sim.log 2>&1 &
simpid=$!
for _ in $(seq 100); do
  grep -q "^phase boot ROM" sim.log && break
  sleep 0.05
done
grep -q "^phase boot ROM" sim.log || { echo "download bench: the simulated device did not start" >&2; exit 1; }

if ! VEZODEVIRU_DEVICE_ROOT=$work/root /usr/bin/time -o time.txt -f '%e %U %S' \
    "${cli[@]}" --lang en --no-progress download --wait 10 tloader.bin tboot.bin partition.bin ap_kernel.bin \
    2>cli.log; then
  echo "download bench: the download failed" >&2
  tail -n 20 cli.log >&2
  exit 1
fi
wait "$simpid" || true
simpid=
read -r ours user sys <time.txt
packets=$(grep -c "Packet [0-9]* sent" cli.log)

# The same bytes over a pty pair: the packets with their CRC, then the loaders (TBoot without
# its 64-byte header), the table and about 100 bytes of command texts.
extra=$((tloader_bytes + tboot_bytes - 64 + 4096 + 100))
rawtime=$("$raw" $((packet + 4)) "$packets" "$extra")

awk -v ours="$ours" -v user="$user" -v sys="$sys" -v raw="$rawtime" -v n="$packets" -v mib="$mib" 'BEGIN {
  stages = (500+10+10+10+300+10+10) + (500+0+0+10+300+0+10) + 8 * (1 + 10)
  sends = (4 + n + 1) * 20            # sync, set partitions, table, compat_write, packets, reboot
  replies = (4 + n) * (1 + 10)
  readrule = (2 + n) * 500            # table OKAY, compat_write and every packet
  pauses = (stages + sends + replies + readrule + 500) / 1000
  floor = pauses + raw
  printf "download %d MiB: ours %.2f s, floor %.2f s, ratio %.3f (target <= 1.1); host CPU %.2f ms per MiB\n",
    mib, ours, floor, ours / floor, (user + sys) * 1000 / mib
  printf "  floor: prescribed waits %.2f s (of which read rule %.1f s) + pty raw transfer %.3f s; %d packets\n",
    pauses, readrule / 1000, raw, n
}'
