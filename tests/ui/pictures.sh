#!/usr/bin/env bash
# Photographs the identity and the settings dialog as Wine shows them on the X display:
#
#   pictures.sh WINE_RUN PREFIX UI_TESTS_EXE FOLDER
#
# runs the picture tests of ui_tests.exe under Wine, and whenever a dialog asks for its picture
# (FOLDER/NAME.request: "width height left top"), takes that rectangle of the screen with
# ImageMagick's import into FOLDER/NAME.png and answers with FOLDER/NAME.done. Needs DISPLAY
# (the cross build's test script starts an X server). Ends with "pictures: ok" and the files.
set -u
[ $# -eq 4 ] || { echo "usage: pictures.sh WINE_RUN PREFIX UI_TESTS_EXE FOLDER" >&2; exit 2; }
wine_run=$1 prefix=$2 program=$3 folder=$4
[ -n "${DISPLAY:-}" ] || { echo "pictures: no X display (DISPLAY is not set)"; exit 1; }
command -v import >/dev/null || { echo "pictures: ImageMagick's import is missing"; exit 1; }

rm -rf "$folder"
mkdir -p "$folder"
folder=$(realpath "$folder")
log="$folder/ui_tests.log"
# The program sees the folder through Wine's drive Z:, the whole Unix file system.
EAPPWD_PICTURE_DIR="Z:$folder" "$wine_run" --prefix="$prefix" "$program" \
    --gtest_filter='DialogPicture.*' --gtest_brief=1 </dev/null >"$log" 2>&1 &
pid=$!

taken=()
while kill -0 "$pid" 2>/dev/null; do
    for request in "$folder"/*.request; do
        [ -e "$request" ] || continue
        name=$(basename "$request" .request)
        read -r width height left top <"$request"
        import -display "$DISPLAY" -window root -crop "${width}x${height}+${left}+${top}" +repage \
            "$folder/$name.png"
        rm -f "$request"
        touch "$folder/$name.done"
        taken+=("$folder/$name.png")
    done
    sleep 0.1
done
wait "$pid"
status=$?
cat "$log"

failed=0
[ "$status" -eq 0 ] || { echo "pictures: ui_tests exited with $status"; failed=1; }
grep -q '^\[  PASSED  \] 2 tests' "$log" || { echo "pictures: the two picture tests did not both pass"; failed=1; }
for name in identity settings; do
    [ -s "$folder/$name.png" ] || { echo "pictures: no picture of the $name dialog"; failed=1; }
done
[ "$failed" -eq 0 ] || exit 1
echo "pictures: ok ${taken[*]}"
