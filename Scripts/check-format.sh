#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from its clang-format form.
# Run it with --fix to format them instead.
set -euo pipefail
cd "$(dirname "$0")/.."

files=$(python3 Scripts/source_files.py .cpp .h .c)
mapfile -t files <<<"$files"
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "Files differ from .clang-format: run bash Scripts/check-format.sh --fix" >&2
  exit 1
fi
echo "All ${#files[@]} C++ files match .clang-format."
