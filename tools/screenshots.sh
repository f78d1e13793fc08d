#!/usr/bin/env bash
# Writes screenshots of the stand-in server's demo evening in the light and dark themes to
# build/screenshots/<screen>/, for each screen size: {light,dark}-{login,login-kicked,error,home,min,
# account,notices,push,snack,books,board,hover,hover-low,history,team-history}.png (the login page,
# also with a kick's text, and its error details, the home page at its usual and its smallest size,
# the account, notices, push-settings (with a test's outcome) and bookmakers dialogs, a snack bar,
# the odds board, a live match's hover card (also from a low row), its odds-history and
# team-history dialogs); {light,dark}-radar-<type>-{rows,empty,dialog}.png of every radar window
# type; {light,dark}-settings-<dialog>-{dialog,window}.png of every radar settings dialog, over its
# radar window and as the settings window; {light,dark}-sim-*.png of the simulator page; and
# {light,dark}-research-*.png of its research tab.
#   tools/screenshots.sh [build-dir]     (default build/debug, the ./dev test build)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${1:-build/debug}
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGL_SANITIZE=ON -DGL_TESTS=ON
fi
cmake --build "$BUILD" -j "$(nproc)" --target standin-server test_app_ui_screenshots_test test_radar_ui_radar_screenshots_test \
  test_radar_ui_settings_screenshots_test test_sim_page_screenshots_test test_ai_ui_screenshots_test
OUT="$ROOT/build/screenshots"
rm -rf "$OUT"
mkdir -p "$OUT"
# One run per screen size (GL_SCREENS, default "1280x800 1920x1080"), each into its own folder.
for size in ${GL_SCREENS:-1280x800 1920x1080}; do
  w=${size%x*} h=${size#*x}
  mkdir -p "$OUT/$size"
  printf '{"screens":[{"name":"shot","x":0,"y":0,"width":%d,"height":%d,"logicalDpi":96}]}\n' "$w" "$h" \
    > "$OUT/$size/screen.json"
  QT_QPA_PLATFORM="offscreen:configfile=$OUT/$size/screen.json" ASAN_OPTIONS=detect_leaks=0 \
    GL_SCREENSHOTS_DIR="$OUT/$size" "$BUILD/tests/test_app_ui_screenshots_test" --gtest_brief=1
  QT_QPA_PLATFORM="offscreen:configfile=$OUT/$size/screen.json" ASAN_OPTIONS=detect_leaks=0 \
    GL_SCREENSHOTS_DIR="$OUT/$size" "$BUILD/tests/test_radar_ui_radar_screenshots_test" --gtest_brief=1
  QT_QPA_PLATFORM="offscreen:configfile=$OUT/$size/screen.json" ASAN_OPTIONS=detect_leaks=0 \
    GL_SCREENSHOTS_DIR="$OUT/$size" "$BUILD/tests/test_radar_ui_settings_screenshots_test" --gtest_brief=1
  QT_QPA_PLATFORM="offscreen:configfile=$OUT/$size/screen.json" ASAN_OPTIONS=detect_leaks=0 \
    GL_SCREENSHOTS_DIR="$OUT/$size" "$BUILD/tests/test_sim_page_screenshots_test" --gtest_brief=1
  QT_QPA_PLATFORM="offscreen:configfile=$OUT/$size/screen.json" ASAN_OPTIONS=detect_leaks=0 \
    GL_SCREENSHOTS_DIR="$OUT/$size" "$BUILD/tests/test_ai_ui_screenshots_test" --gtest_brief=1
  rm -f "$OUT/$size/screen.json"
done
(cd "$OUT" && ls -1 */)
