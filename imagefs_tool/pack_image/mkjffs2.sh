#!/bin/sh
# mkjffs2.sh TREE mkjffs2 INI IMAGE LOG            pack the folder TREE into the JFFS2 image IMAGE
# mkjffs2.sh FILE "split,imagefs" INI TREE LOG     cut FILE into pieces FILE.000, FILE.001, ... in TREE
# mkjffs2.sh TREE "merge,imagefs" INI FILE LOG     join the pieces of FILE in TREE back into FILE
#
# INI is product.ini (see product.ini.sample in imagefs_tool): section [jffs2] sets the image
# layout, section [imagefs] the piece size. The mode may carry the double quotes it is written
# with. Output is appended to LOG. Exit code 0 on success.
set -eu

# echo would expand backslashes in Windows-style names.
say() { printf "%s\n" "$*"; }

if [ "$#" -ne 5 ]; then
    say "usage: mkjffs2.sh SOURCE MODE PRODUCT_INI TARGET LOG" >&2
    exit 2
fi
source_arg=$1
mode=${2#\"}
mode=${mode%\"}
ini=$3
target_arg=$4
log=$5
PATH=$PATH:/usr/sbin:/sbin

exec >>"$log" 2>&1
say "== $(date '+%Y-%m-%d %H:%M:%S') $mode $source_arg -> $target_arg"

# ini_value SECTION KEY DEFAULT: the value in INI (sections and keys in any letter case, CR-LF
# files too), or DEFAULT when INI, the section or the key is missing.
ini_value() {
    value=
    if [ -f "$ini" ]; then
        value=$(awk -v section="$1" -v key="$2" '
            { sub(/\r$/, "") }
            /^[ \t]*\[/ {
                name = $0; sub(/^[ \t]*\[[ \t]*/, "", name); sub(/[ \t]*\].*$/, "", name)
                inside = (tolower(name) == tolower(section)); next
            }
            inside && index($0, "=") > 0 {
                k = substr($0, 1, index($0, "=") - 1); v = substr($0, index($0, "=") + 1)
                gsub(/^[ \t]+|[ \t]+$/, "", k); gsub(/^[ \t]+|[ \t]+$/, "", v)
                if (tolower(k) == tolower(key)) { print v; exit }
            }' "$ini")
    fi
    [ -n "$value" ] || value=$3
    printf '%s\n' "$value"
}

# number NAME VALUE: VALUE as a positive decimal number (decimal or 0x hex accepted).
number() {
    case $2 in
        0[xX]*) digits=${2#0[xX]}; case $digits in ''|*[!0-9a-fA-F]*) bad=1 ;; *) bad=0 ;; esac ;;
        ''|*[!0-9]*) bad=1 ;;
        *) bad=0 ;;
    esac
    if [ "$bad" -ne 0 ] || [ "$(($2))" -le 0 ]; then
        say "invalid $1: $2" >&2
        exit 2
    fi
    say "$(($2))"
}

piece_name() {
    printf '%s.%03d' "$1" "$2"
}

case $mode in
mkjffs2)
    if [ ! -d "$source_arg" ]; then
        say "folder $source_arg not found"
        exit 1
    fi
    erase_block=$(number erase_block "$(ini_value jffs2 erase_block 0x10000)")
    case $(ini_value jffs2 endian little) in
        little) order=-l ;;
        big) order=-b ;;
        *) echo "invalid endian, expected little or big"; exit 2 ;;
    esac
    pad=$(ini_value jffs2 pad yes)
    case $pad in
        yes) pad_option=--pad ;;
        no) pad_option= ;;
        *) pad_option=--pad=$(number pad "$pad") ;;
    esac
    mkdir -p -- "$(dirname -- "$target_arg")"
    rm -f -- "$target_arg"
    # Owners are squashed to root: the build machine's user ids mean nothing on the device.
    mkfs.jffs2 -U "$order" -e "$erase_block" ${pad_option:+"$pad_option"} \
        -r "$source_arg" -o "$target_arg"
    say "pack done"
    ;;
split,imagefs)
    size=$(number largefile_split_size "$(ini_value imagefs largefile_split_size 0x100000)")
    if [ ! -f "$source_arg" ]; then
        say "file $source_arg not found"
        exit 1
    fi
    base=$target_arg/$(basename -- "$source_arg")
    length=$(wc -c <"$source_arg")
    count=$(( (length + size - 1) / size ))
    [ "$count" -gt 0 ] || count=1
    i=0
    while [ "$i" -lt "$count" ]; do
        dd if="$source_arg" of="$(piece_name "$base" "$i")" bs="$size" skip="$i" count=1 \
            iflag=fullblock status=none
        i=$((i + 1))
    done
    # Pieces beyond the new count would be joined in by the next merge.
    while [ -e "$(piece_name "$base" "$i")" ]; do
        rm -f -- "$(piece_name "$base" "$i")"
        i=$((i + 1))
    done
    rm -f -- "$source_arg"
    say "split into $count pieces of up to $size bytes"
    ;;
merge,imagefs)
    base=$source_arg/$(basename -- "$target_arg")
    if [ ! -f "$(piece_name "$base" 0)" ]; then
        # Not split: the file came whole or is not in the tree.
        if [ -f "$target_arg" ]; then
            say "no pieces, $target_arg kept"
            exit 0
        fi
        say "neither $target_arg nor its pieces found"
        exit 1
    fi
    partial=$target_arg.merging
    : >"$partial"
    i=0
    while [ -f "$(piece_name "$base" "$i")" ]; do
        cat -- "$(piece_name "$base" "$i")" >>"$partial"
        i=$((i + 1))
    done
    mv -f -- "$partial" "$target_arg"
    j=0
    while [ "$j" -lt "$i" ]; do
        rm -f -- "$(piece_name "$base" "$j")"
        j=$((j + 1))
    done
    say "merged $i pieces"
    ;;
*)
    say "unknown mode $mode"
    exit 2
    ;;
esac
