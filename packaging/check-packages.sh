#!/usr/bin/env bash
# Checks the Debian packages as a user's machine would meet them:
#   packaging/check-packages.sh kavro-cli_*.deb kavro_*.deb
# lintian (no error), the desktop entry and metainfo validators, then, from
# the packages unpacked into a temporary root: versions, a conversion of a TS
# and an MP4 source, the window program started offscreen finding its
# language files and skin, both manual pages, the MIME types, the bash
# completion, the command line free of GUI libraries, and nothing written
# beside the installed programs. Prints what failed; exit status 1 then.
set -uo pipefail
[ $# -ge 1 ] || { echo "usage: $0 PACKAGE.deb..." >&2; exit 2; }
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

work=$(mktemp -d)
gui_pid=""
cleanup() {
  [ -n "$gui_pid" ] && kill "$gui_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
root=$work/root
mkdir -p "$root" "$work/home" "$work/run" "$work/out"
chmod 700 "$work/run"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
export ASAN_OPTIONS=detect_leaks=0

cli_deb="" gui_deb=""
for deb in "$@"; do
  case "$(dpkg-deb -f "$deb" Package)" in
    kavro-cli) cli_deb=$deb ;;
    kavro) gui_deb=$deb ;;
  esac
done
[ -n "$cli_deb" ] || fail "no kavro-cli package among $*"
[ -n "$gui_deb" ] || fail "no kavro package among $*"
[ -n "$cli_deb" ] && [ -n "$gui_deb" ] || exit 1

# lintian: warnings are shown (the README explains them), errors fail.
if lintian --fail-on error --tag-display-limit 0 "$cli_deb" "$gui_deb"; then
  pass "lintian reports no error"
else
  fail "lintian reports errors"
fi

for deb in "$cli_deb" "$gui_deb"; do dpkg-deb -x "$deb" "$root"; done
bin=$root/usr/bin
share=$root/usr/share
touch "$work/unpacked"

# The command line package is installable where no GUI library is.
depends=$(dpkg-deb -f "$cli_deb" Depends)
# (libavcodec itself brings X client libraries such as libva-x11: they install
# without a display and load nothing of Qt's GUI.)
if grep -qiE 'libqt6(gui|widgets|dbus|opengl)' <<<"$depends"; then
  fail "kavro-cli depends on GUI libraries: $depends"
else
  pass "kavro-cli depends on no GUI library ($depends)"
fi
# The codec library is opened at run time, not linked: the package names it.
if grep -qE '(^|, )libavcodec[0-9]+' <<<"$depends"; then
  pass "kavro-cli depends on the codec library"
else
  fail "kavro-cli does not name libavcodec: $depends"
fi
gui_libs=$(ldd "$bin/videoconvert" | grep -E 'libQt6(Gui|Widgets|DBus|OpenGL|XcbQpa)' || true)
if [ -n "$gui_libs" ]; then
  fail "videoconvert loads GUI libraries: $gui_libs"
else
  pass "ldd of videoconvert names no Qt GUI library"
fi

desktop-file-validate "$share/applications/org.kavro.VideoConverter.desktop" &&
  pass "desktop entry valid" || fail "desktop-file-validate"
appstreamcli validate --no-net "$share/metainfo/org.kavro.VideoConverter.metainfo.xml" &&
  pass "metainfo valid" || fail "appstreamcli validate"
for size in 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256; do
  icon=$share/icons/hicolor/$size/apps/org.kavro.VideoConverter.png
  want=${size%x*}
  file "$icon" | grep -q "PNG image data, $want x $want" || fail "icon $size: $(file "$icon")"
done
grep -q '<svg' "$share/icons/hicolor/scalable/apps/org.kavro.VideoConverter.svg" ||
  fail "no scalable icon"

version=$(dpkg-deb -f "$cli_deb" Version)
[ "$("$bin/videoconvert" --version)" = "videoconvert $version" ] &&
  pass "videoconvert --version" || fail "videoconvert --version: $("$bin/videoconvert" --version)"
[ "$("$bin/VideoConverter" --version)" = "VideoConverter $version" ] &&
  pass "VideoConverter --version" || fail "VideoConverter --version"

# A TS and an MP4 source (made with ffmpeg, a test tool) converted by the
# installed command line.
ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -t 2 -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -f mpegts "$work/src.ts"
ffmpeg -loglevel error -i "$work/src.ts" -c copy -f mp4 "$work/src.mp4"
if "$bin/videoconvert" -q -f mp4 -o "$work/out" "$work/src.ts" "$work/src.mp4"; then
  count=$(find "$work/out" -type f -size +10k | wc -l)
  probed=0
  while IFS= read -r f; do
    ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$f" | grep -q h264 &&
      probed=$((probed + 1))
  done < <(find "$work/out" -type f)
  [ "$count" -eq 2 ] && [ "$probed" -eq 2 ] && pass "TS and MP4 sources converted" ||
    fail "conversion outputs: $(ls -l "$work/out")"
else
  fail "videoconvert could not convert the TS and MP4 sources"
fi

# The window program offscreen: it must open its language files, skin and
# style sheet from the installed data folder.
strace -f -qq -e trace=openat -e signal=none -o "$work/trace" \
  env QT_QPA_PLATFORM=offscreen "$bin/VideoConverter" >"$work/gui.log" 2>&1 &
gui_pid=$!
wanted=("share/kavro/Lang_0.xml" "share/kavro/Style.css" "share/kavro/Skin/logo.png")
found_all() {
  local w
  for w in "${wanted[@]}"; do
    grep -qE "${w//./\\.}\", O_RDONLY[^)]*\) = [0-9]" "$work/trace" 2>/dev/null || return 1
  done
}
deadline=$((SECONDS + 60))
until found_all || [ $SECONDS -ge $deadline ] || ! kill -0 "$gui_pid" 2>/dev/null; do
  sleep 0.2
done
if found_all; then
  pass "VideoConverter finds its language files, skin and style sheet"
else
  fail "VideoConverter did not open ${wanted[*]}: $(grep -E 'share/kavro' "$work/trace" | head -5) $(cat "$work/gui.log")"
fi
child=$(cat /proc/"$gui_pid"/task/*/children 2>/dev/null | tr ' ' '\n' | head -1)
[ -n "$child" ] && kill -TERM "$child" 2>/dev/null
wait "$gui_pid" 2>/dev/null
gui_pid=""

written=$(find "$root" -newer "$work/unpacked" -not -type d)
[ -z "$written" ] && pass "nothing written beside the installed programs" ||
  fail "written into the installed tree: $written"

# Manual pages render without warnings and name every option of --help.
for prog in videoconvert VideoConverter; do
  page=$share/man/man1/$prog.1.gz
  if MANWIDTH=80 man --warnings -l "$page" >"$work/$prog.txt" 2>"$work/$prog.err" &&
     [ ! -s "$work/$prog.err" ] && grep -q '^NAME' "$work/$prog.txt"; then
    missing=""
    for opt in $("$bin/$prog" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
      grep -q -- "$opt" "$work/$prog.txt" || missing+=" $opt"
    done
    [ -z "$missing" ] && pass "man page of $prog" || fail "man page of $prog lacks$missing"
  else
    fail "man -l $page: $(cat "$work/$prog.err")"
  fi
done

# MIME: the recorders' own types are told by their bytes, the standard
# containers keep their types, and the desktop entry offers the program for them.
cp -r "$share/mime" "$work/mime"
update-mime-database "$work/mime" >/dev/null 2>&1 || fail "update-mime-database"
mkdir -p "$work/xdg"
ln -s "$work/mime" "$work/xdg/mime"
printf 'QJAV\x01\x00\x00\x00recording' >"$work/camera.dat"
printf 'WXAV\x01\x00\x00\x00recording' >"$work/camera2.dat"
printf 'QJAX\x01\x00\x00\x00recording' >"$work/other.dat"
for ext in mkv avi flv; do
  ffmpeg -loglevel error -i "$work/src.ts" -c copy "$work/src.$ext"
done
entry_types=$(sed -n 's/^MimeType=//p' "$share/applications/org.kavro.VideoConverter.desktop")
mime_before=$failures
for case in "camera.dat video/x-kavro-jqv" "camera2.dat video/x-kavro-wxav" "src.ts video/mp2t" \
            "src.mp4 video/mp4" "src.mkv video/x-matroska" "src.avi video/x-msvideo" \
            "src.flv video/x-flv" "other.dat -"; do
  set -- $case
  type=$(XDG_DATA_DIRS=$work/xdg:/usr/share gio info -a standard::content-type "$work/$1" |
         sed -n 's/.*standard::content-type: //p')
  if [ "$2" = - ]; then
    [[ "$type" != video/x-kavro-* ]] || fail "$1 taken for $type"
    continue
  fi
  [ "$type" = "$2" ] || fail "$1 is $type, not $2"
  [[ ";$entry_types" == *";$2;"* ]] || fail "the desktop entry does not offer $2"
done
[ $failures -eq $mime_before ] && pass "MIME types"

# Bash completion: formats after -f, options after a dash.
completion=$(PATH=$bin:$PATH bash -c '
  source /usr/share/bash-completion/bash_completion
  source "$1"
  COMP_WORDS=(videoconvert -f ""); COMP_CWORD=2; COMP_LINE="videoconvert -f "; COMP_POINT=${#COMP_LINE}
  _videoconvert videoconvert "" -f; echo "${COMPREPLY[*]}"
  COMP_WORDS=(videoconvert --fo); COMP_CWORD=1; COMP_LINE="videoconvert --fo"; COMP_POINT=${#COMP_LINE}
  _videoconvert videoconvert --fo videoconvert; echo "${COMPREPLY[*]}"' _ \
  "$share/bash-completion/completions/videoconvert" 2>/dev/null)
formats=$(head -1 <<<"$completion")
options=$(sed -n 2p <<<"$completion")
[[ " $formats " == *" mp4 "* && " $formats " == *" ts "* ]] && [[ "$options" == *"--format"* ]] &&
  pass "bash completion" || fail "bash completion gave: $completion"

[ $failures -eq 0 ] && echo "packages checked" || echo "$failures packaging checks failed" >&2
[ $failures -eq 0 ]
