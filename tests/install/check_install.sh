#!/bin/sh
# Installs the build into a temporary prefix and builds its Debian package, and checks what the
# desktop gets from each: the program, the icons, and a valid desktop entry that names the installed
# program as the handler of kestravo: links.
#   check_install.sh <build dir>
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
entry="$tmp/prefix/share/applications/kestravo.desktop"
desktop-file-validate "$entry"
grep -qxF "Exec=$tmp/prefix/bin/kestravo %u" "$entry" || { echo "wrong Exec:"; cat "$entry"; exit 1; }
grep -qxF "MimeType=x-scheme-handler/kestravo;" "$entry"
for file in bin/kestravo share/icons/hicolor/32x32/apps/kestravo.png share/icons/hicolor/128x128/apps/kestravo.png \
            share/icons/hicolor/256x256/apps/kestravo.png share/icons/hicolor/scalable/apps/kestravo.svg; do
  [ -f "$tmp/prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done

(cd "$build" && cpack -B "$tmp/package" >/dev/null)
deb=$(ls "$tmp"/package/kestravo_*.deb)
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/kestravo.desktop >"$tmp/packaged.desktop"
desktop-file-validate "$tmp/packaged.desktop"
grep -qxF "Exec=/usr/bin/kestravo %u" "$tmp/packaged.desktop" || { echo "wrong packaged Exec"; exit 1; }
dpkg-deb -c "$deb" | grep -q ' ./usr/bin/kestravo$'
dpkg-deb -c "$deb" | grep -q ' ./usr/share/icons/hicolor/256x256/apps/kestravo.png$'
dpkg-deb -I "$deb" postinst | grep -q update-desktop-database
# The package carries the program that records the package kind "deb"; a plain install does not.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/kestravo >"$tmp/packaged-program"
cmp -s "$tmp/packaged-program" "$build/deb/kestravo" || { echo "the package does not carry the deb program"; exit 1; }
cmp -s "$tmp/prefix/bin/kestravo" "$build/kestravo" || { echo "the plain install does not carry the plain program"; exit 1; }
echo "installed and packaged: $(basename "$deb")"
