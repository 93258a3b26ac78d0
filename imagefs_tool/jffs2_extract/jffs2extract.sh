#!/bin/sh
# jffs2extract.sh OUTDIR IMAGE LOG
# Unpacks the JFFS2 image IMAGE (either byte order) into OUTDIR/fs_1 with vzjffs2x, which lies
# beside this script. The extractor's output is appended to LOG. Exit code 0 on success.
set -eu

# echo would expand backslashes in Windows-style names.
say() { printf "%s\n" "$*"; }

if [ "$#" -ne 3 ]; then
    say "usage: jffs2extract.sh OUTDIR IMAGE LOG" >&2
    exit 2
fi
out=$1
image=$2
log=$3
here=$(dirname -- "$0")

exec >>"$log" 2>&1
say "== $(date '+%Y-%m-%d %H:%M:%S') extract $image into $out/fs_1"

if [ ! -f "$image" ]; then
    say "image $image not found"
    exit 1
fi
mkdir -p -- "$out"
# The tree must hold exactly what the image holds, not what an earlier run left.
rm -rf -- "$out/fs_1"
"$here/vzjffs2x" "$image" "$out/fs_1"
say "extract done"
