#!/usr/bin/env python3
"""Fails on an #include that the rule of docs/Design.md does not allow, and on
a folder that its map does not name. The rule is read from the table under
"## Which folder may include which", so the page and the check cannot part."""

import os
import re
import sys

from source_files import tree_files

RULE_HEADING = "## Which folder may include which"
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CODE = (".cpp", ".h", ".c")


def read_rule(design_page):
    """{folder pattern: [folders it may include]}, in the page's order."""
    with open(design_page, encoding="utf-8") as page:
        lines = page.read().splitlines()
    try:
        start = lines.index(RULE_HEADING)
    except ValueError:
        sys.exit(f"{design_page} has no section '{RULE_HEADING}'")
    rule = {}
    for line in lines[start + 1 :]:
        if line.startswith("#"):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if not line.startswith("|") or len(cells) < 2 or set(cells[0]) <= set("-: "):
            continue
        folder = re.findall(r"`([^`]+)`", cells[0])
        if len(folder) == 1:
            rule[folder[0]] = re.findall(r"`([^`]+)`", cells[1])
    if not rule:
        sys.exit(f"The section '{RULE_HEADING}' of {design_page} has no table of folders")
    return rule


def room_of(path, rule):
    """The folder of the rule that holds PATH (the longest that matches), or None."""
    parts = os.path.dirname(path).split("/")
    best = None
    for pattern in rule:
        pattern_parts = pattern.split("/")
        if len(pattern_parts) > len(parts):
            continue
        if all(p == "*" or p == q for p, q in zip(pattern_parts, parts)):
            if best is None or len(pattern_parts) > len(best[0].split("/")):
                best = (pattern, "/".join(parts[: len(pattern_parts)]))
    return best


def resolve(including, quote, name, files, by_suffix):
    """The project file that an #include names, None for one outside the project."""
    if quote == '"':
        local = os.path.normpath(os.path.join(os.path.dirname(including), name))
        if local in files:
            return local
    if name in files:
        return name
    candidates = by_suffix.get(os.path.basename(name), [])
    candidates = [path for path in candidates if path.endswith("/" + name)]
    if len(candidates) > 1:
        raise ValueError(f"names one of {', '.join(candidates)}: write its path from the top of the tree")
    return candidates[0] if candidates else None


def main():
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    rule = read_rule("docs/Design.md")
    files = set(tree_files())
    if not any(path.endswith(CODE) for path in files):
        print("No C++ file found in the tree: nothing to check", file=sys.stderr)
        return 1
    by_suffix = {}
    for path in files:
        by_suffix.setdefault(os.path.basename(path), []).append(path)

    failures = []
    named = {pattern.split("/")[0] for pattern in rule}
    for folder in sorted({path.split("/")[0] for path in files if "/" in path}):
        if folder not in named and not folder.startswith("."):
            failures.append(f"{folder}/: a top-level folder that the map of docs/Design.md does not name")

    checked = 0
    for path in sorted(path for path in files if path.endswith(CODE)):
        room = room_of(path, rule)
        if room is None:
            failures.append(f"{path}: in a folder that the map of docs/Design.md does not name")
            continue
        pattern, folder = room
        with open(path, encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                checked += 1
                where = f"{path}:{number}: {line.strip()}"
                try:
                    target = resolve(path, match.group(1), match.group(2), files, by_suffix)
                except ValueError as ambiguous:
                    failures.append(f"{where} {ambiguous}")
                    continue
                if target is None:
                    continue
                target_room = room_of(target, rule)
                if target_room is None:
                    failures.append(f"{where}: {target} is in a folder that the map does not name")
                elif target_room[1] != folder and not any(
                    target_room[0] == allowed
                    for allowed in rule[pattern]
                ):
                    failures.append(f"{where}: {folder} may not include {target_room[1]} (docs/Design.md)")

    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        print(f"{len(failures)} include(s) or folder(s) break the rule of docs/Design.md", file=sys.stderr)
        return 1
    print(f"All {checked} #include lines follow the rule of docs/Design.md.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
