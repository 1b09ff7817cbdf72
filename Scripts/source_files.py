#!/usr/bin/env python3
"""The one list of the tree's files that the format and include checks read:
git's list where the tree is a clone, else a walk of the tree without its build
folders (an archive, a copy). Run as a program, it prints the files that end
with one of the suffixes given, and fails when there are none."""

import os
import subprocess
import sys

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def _from_git():
    try:
        listing = subprocess.run(
            ["git", "-C", TOP, "ls-files", "--cached", "--others", "--exclude-standard"],
            check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    return [path for path in listing.splitlines() if os.path.exists(os.path.join(TOP, path))]


def _is_build_folder(path):
    return os.path.exists(os.path.join(path, "CMakeCache.txt"))


def _from_walk():
    files = []
    for folder, subfolders, names in os.walk(TOP):
        subfolders[:] = sorted(name for name in subfolders
                               if not name.startswith(".") and not _is_build_folder(os.path.join(folder, name)))
        relative = os.path.relpath(folder, TOP)
        files += [os.path.normpath(os.path.join(relative, name)) for name in sorted(names)]
    return files


def tree_files():
    """Every file of the tree, as paths from its top."""
    files = _from_git()
    return files if files else _from_walk()


def main(suffixes):
    files = [path for path in tree_files() if path.endswith(tuple(suffixes))]
    if not files:
        print(f"No file of the tree ends with {' '.join(suffixes)}: the list of files is empty", file=sys.stderr)
        return 1
    print("\n".join(files))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] or [""]))
