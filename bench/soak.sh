#!/usr/bin/env bash
# The SIGHUP soak: 20,000 requests at 64 connections through nginx into the built ostrel while a
# SIGHUP arrives every 100 ms; checks the process stays up and its fds and threads return to their
# starting counts, and counts the non-2xx answers and nginx's 502s. Shares fcgi_bench.sh's sandbox.
#
# usage (as root): bench/soak.sh BUILD_DIR
set -euo pipefail
exec "$(dirname "$0")/fcgi_bench.sh" "${1:?usage: soak.sh BUILD_DIR}" soak
