#!/usr/bin/env bash
# Writes screenshots of the stand-in server's demo evening in the light and dark themes to
# build/screenshots/: {light,dark}-{login,error,home,min,notices,push,books,board,hover,history,
# team-history}.png (the login page and its error details, the home page at its usual and its
# smallest size, the notices, push-settings and bookmakers dialogs, the odds board, a live match's
# hover card, its odds-history and team-history dialogs), {light,dark}-radar-<type>-{rows,empty,dialog}.png
# of every radar window type, and {light,dark}-sim-*.png of the simulator page.
#   tools/screenshots.sh [build-dir]     (default build/debug, the ./dev test build)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${1:-build/debug}
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGL_SANITIZE=ON -DGL_TESTS=ON
fi
cmake --build "$BUILD" -j "$(nproc)" --target standin-server test_app_ui_screenshots_test test_radar_ui_radar_screenshots_test \
  test_sim_page_screenshots_test
OUT="$ROOT/build/screenshots"
rm -rf "$OUT"
mkdir -p "$OUT"
QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 GL_SCREENSHOTS_DIR="$OUT" \
  "$BUILD/tests/test_app_ui_screenshots_test" --gtest_brief=1
QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 GL_SCREENSHOTS_DIR="$OUT" \
  "$BUILD/tests/test_radar_ui_radar_screenshots_test" --gtest_brief=1
QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 GL_SCREENSHOTS_DIR="$OUT" \
  "$BUILD/tests/test_sim_page_screenshots_test" --gtest_brief=1
ls -1 "$OUT"
