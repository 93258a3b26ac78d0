#!/bin/bash
# package_test.sh BUILD_DIR: makes the Debian package from the build, unpacks it with dpkg-deb
# into a scratch root and runs the command-line tool and the desktop program from there, as a
# user whose settings live in the XDG folders.
set -euo pipefail
build=$1
tmp=$(mktemp -d)
app=
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$(ls "$tmp"/pkg/vezodeviru_*_amd64.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6widgets6 liblzma5 libsodium23 mtd-utils; do
    [[ $depends == *"$dep"* ]] || fail "Depends lacks $dep: $depends"
done

root=$tmp/root
dpkg-deb -x "$deb" "$root"
opt=$root/opt/vezodeviru
for f in Vezodeviru vezodeviru-cli "User Guide.pdf" ReleaseNote.md config/CommEnv.ini \
         lib/LangENG.rcc lib/LangCHN.rcc imagefs_tool/pack_image/mkjffs2.sh \
         ../../lib/udev/rules.d/70-vezodeviru.rules \
         ../../usr/share/applications/Orvanta.Norvel.Vezodeviru.desktop \
         ../../usr/share/icons/hicolor/48x48/apps/vezodeviru.png; do
    [ -e "$opt/$f" ] || fail "$f is not in the package"
done
[ -x "$opt/imagefs_tool/jffs2_extract/jffs2extract.sh" ] || fail "jffs2extract.sh lost its run bit"
for cmd in Vezodeviru vezodeviru-cli lzdec; do
    [ "$(readlink "$root/usr/bin/$cmd")" = "/opt/vezodeviru/$cmd" ] || fail "/usr/bin/$cmd"
done

# The command-line tool from the unpacked folder: it works in the user's folders, seeded from
# the shipped defaults.
home=$tmp/home
mkdir -p "$home"
run() { env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" "$@"; }
version=$(run "$opt/vezodeviru-cli" --version)
[[ $version == "vezodeviru-cli "[0-9]* ]] || fail "--version says '$version'"
status=0
out=$(run "$opt/vezodeviru-cli" --lang en doctor) || status=$?
echo "$out"
[ "$status" -eq 1 ] || fail "doctor with the shipped, empty PID_LIST exits $status"
[[ $out == *"$home/.config/vezodeviru"* ]] || fail "doctor does not name the settings folder"
[[ $out == *"$home/.local/share/vezodeviru"* ]] || fail "doctor does not name the work folder"
[[ $out == *"PID_LIST in $home/.config/vezodeviru/CommEnv.ini is empty"* ]] ||
    fail "doctor does not report the empty PID_LIST of the user's copy"
cmp -s "$opt/config/CommEnv.ini" "$home/.config/vezodeviru/CommEnv.ini" ||
    fail "CommEnv.ini was not seeded"
[ ! -e "$opt/config/Accounts.ini" ] || fail "the program folder was written to"
# The packaged rule is the one the tool makes for the shipped PID_LIST.
run "$opt/vezodeviru-cli" udev-rule | cmp -s - "$root/lib/udev/rules.d/70-vezodeviru.rules" ||
    fail "the packaged udev rule is not the one for the shipped PID_LIST"

# The desktop program as the menu entry starts it: its command through the PATH links, in the
# entry's folder. Without a display it runs offscreen; it comes up and waits at the login.
desktop=$root/usr/share/applications/Orvanta.Norvel.Vezodeviru.desktop
exec_cmd=$(sed -n 's/^Exec=//p' "$desktop")
folder=$(sed -n 's/^Path=//p' "$desktop")
program=$root$(readlink "$root/usr/bin/$exec_cmd")
[ -x "$program" ] || fail "Exec=$exec_cmd does not lead to the program"
home2=$tmp/home2
mkdir -p "$home2" "$tmp/run"
chmod 700 "$tmp/run"
(cd "$root$folder" && exec env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home2" \
    XDG_RUNTIME_DIR="$tmp/run" QT_QPA_PLATFORM=offscreen "$program" >"$tmp/app.log" 2>&1) &
app=$!
for _ in $(seq 100); do
    [ -e "$home2/.config/vezodeviru/CommEnv.ini" ] && break
    kill -0 "$app" 2>/dev/null || { cat "$tmp/app.log"; fail "the desktop program ended"; }
    sleep 0.1
done
[ -e "$home2/.config/vezodeviru/CommEnv.ini" ] || fail "the desktop program did not seed its settings"
sleep 2
kill -0 "$app" 2>/dev/null || { cat "$tmp/app.log"; fail "the desktop program ended"; }
kill "$app"
wait "$app" 2>/dev/null || true

# In English, started from the PATH in another folder: the English pack is found beside the
# program (a pack that cannot be loaded ends the start).
sed -i 's/^VERSIONINFO=.*/VERSIONINFO=1/' "$home2/.config/vezodeviru/CommEnv.ini"
(cd "$tmp" && exec env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home2" \
    XDG_RUNTIME_DIR="$tmp/run" QT_QPA_PLATFORM=offscreen "$program" >"$tmp/app.log" 2>&1) &
app=$!
sleep 2
kill -0 "$app" 2>/dev/null || { cat "$tmp/app.log"; fail "the English desktop program ended"; }
echo "package ok: $(basename "$deb")"
