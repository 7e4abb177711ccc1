#!/usr/bin/env bash
# Installs a build tree into a staging folder (DESTDIR) and checks what lands there: the binaries,
# the shipped data, the compiled translations, the udev rule, the SANE backend, and the desktop
# entry, metainfo and icon, which must pass desktop-file-validate and appstreamcli validate. The
# staging folder is removed again whatever happens.
#   check_install.sh <build dir> <application id>
set -euo pipefail

build=$1
app_id=$2
stage=$(mktemp -d "${build}/install-check.XXXXXX")
trap 'rm -rf "$stage"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

DESTDIR="$stage" cmake --install "$build" --prefix /usr >"$stage.log" 2>&1 || { cat "$stage.log" >&2; rm -f "$stage.log"; exit 1; }
rm -f "$stage.log"
root=$stage/usr

# Everything lands under the prefix.
outside=$(find "$stage" -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "installed outside the prefix: $outside"

# Exactly the four programs, each runnable, and the sharing service's user unit.
programs=$(cd "$root/bin" && ls | sort | tr '\n' ' ')
[ "$programs" = "rqscan rqscan-cli rqscan-share rqscan-sim " ] || fail "bin/ holds: $programs"
[ -s "$root/lib/systemd/user/rqscan-share.service" ] || fail "missing: lib/systemd/user/rqscan-share.service"
grep -q '^ExecStart=.*/bin/rqscan-share' "$root/lib/systemd/user/rqscan-share.service" 2>/dev/null ||
  fail "the user unit starts no rqscan-share"
for p in rqscan rqscan-cli rqscan-share rqscan-sim; do
  [ -x "$root/bin/$p" ] || fail "$p is not executable"
done
version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/bin/rqscan" --version 2>&1) || fail "rqscan --version failed: $version"

share=$root/share
for f in rqscan/norvik32_fb.bmp rqscan/norvik32_adf.bmp rqscan/GAMATbl_norvik.txt \
         rqscan/Cursor0.cur rqscan/Cursor1.cur rqscan/Cursor2.cur rqscan/preview_img \
         rqscan/translations/rqscan_en.qm rqscan/translations/rqscan_de.qm \
         "applications/$app_id.desktop" "metainfo/$app_id.metainfo.xml" \
         "icons/hicolor/scalable/apps/$app_id.svg"; do
  [ -s "$share/$f" ] || fail "missing or empty: share/$f"
done
[ "$(stat -c %s "$share/rqscan/preview_img" 2>/dev/null)" = 745875 ] || fail "preview_img is not 425 x 585 RGB"
[ -s "$root/lib/udev/rules.d/60-rqscan.rules" ] || fail "missing: lib/udev/rules.d/60-rqscan.rules"
grep -q 'TAG+="uaccess"' "$root/lib/udev/rules.d/60-rqscan.rules" 2>/dev/null || fail "the udev rule grants no access"

# The SANE backend: the library in the backend folder of the library path with its .so link,
# exporting the SANE entry points only and no Qt; the dll.d line and rqscan.conf with discover.
if [ -f /usr/include/sane/sane.h ]; then
  backend=$(find "$root" -path '*/sane/libsane-rqscan.so.1' | head -n 1)
  if [ -z "$backend" ]; then
    fail "missing: lib/.../sane/libsane-rqscan.so.1"
  else
    [ -L "$(dirname "$backend")/libsane-rqscan.so" ] || fail "missing: the libsane-rqscan.so link"
    others=$(nm -D --defined-only "$backend" | awk '$2 ~ /[TDB]/ && $3 !~ /^sane_/ {print $3}')
    [ -z "$others" ] || fail "libsane-rqscan exports more than sane_*: $others"
    nm -D --defined-only "$backend" | grep -q ' sane_rqscan_read$' || fail "libsane-rqscan lacks sane_rqscan_read"
    ! readelf -d "$backend" | grep -q 'libQt' || fail "libsane-rqscan links Qt"
    ! readelf -d "$backend" | grep -q 'libtesseract' || fail "libsane-rqscan links Tesseract"
  fi
  [ "$(cat "$root/etc/sane.d/dll.d/rqscan" 2>/dev/null)" = rqscan ] || fail "etc/sane.d/dll.d/rqscan does not name rqscan"
  grep -qx 'discover' "$root/etc/sane.d/rqscan.conf" 2>/dev/null || fail "etc/sane.d/rqscan.conf lacks discover"
fi

desktop=$share/applications/$app_id.desktop
if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
  grep -qx 'Exec=rqscan' "$desktop" || fail "the desktop entry does not run rqscan"
  grep -qx 'Categories=Qt;Graphics;Scanning;' "$desktop" || fail "the desktop entry's categories"
  grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry's icon"
fi
metainfo=$share/metainfo/$app_id.metainfo.xml
if [ -f "$metainfo" ]; then
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
  grep -q "<id>$app_id</id>" "$metainfo" || fail "the metainfo's id"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" || fail "the metainfo's launchable"
  grep -q '<content_rating type="oars-1.1"' "$metainfo" || fail "the metainfo's content rating"
  grep -q '<screenshot type="default">' "$metainfo" || fail "the metainfo's screenshot"
fi
icon=$share/icons/hicolor/scalable/apps/$app_id.svg
grep -q '<svg' "$icon" 2>/dev/null || fail "the icon is not an SVG"

if [ "$failures" -ne 0 ]; then
  echo "install check: $failures failure(s)" >&2
  exit 1
fi
echo "install check: passed ($(find "$stage" -type f | wc -l) files)"
