#!/usr/bin/env bash
# Runs a test program on a fresh Xvfb display (xvfb-run -a) with the X11
# platform plug-in; exits 77 (skipped) when Xvfb is not installed.
set -euo pipefail
if ! command -v xvfb-run >/dev/null || ! command -v Xvfb >/dev/null; then
    echo "skipped: xvfb-run and Xvfb are needed (packages xvfb, xauth)"
    exit 77
fi
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1024x768x24" "$@"
