#!/usr/bin/env python3
"""Writes the man page of odbc-storage-tool: the hand-written sections of
the template, and the synopsis, commands, options and exit statuses from the
program's own help, so that the page and the help never differ.

    python3 ManPage.py TOOL TEMPLATE OUTPUT
"""

import os
import re
import subprocess
import sys

# Every command takes these; the page names them once, under OPTIONS
COMMON_OPTIONS = ("--plugin", "--host-version")

OPTION_LINE = re.compile(r"^  ((?:-[a-zA-Z], )?--?[a-z][-a-z]*(?: [A-Z][A-Z.]*)?) +(\S.*)$")
EXIT_STATUS_LINE = re.compile(r"^  ([0-9]+) +(\S.*)$")


def run_help(tool, *arguments):
    return subprocess.run([tool, *arguments], check=True, capture_output=True, text=True).stdout


def escape(text):
    """Text as troff prints it: backslashes and hyphens escaped, no line taken for a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return re.sub(r"^([.'])", r"\\&\1", text, flags=re.MULTILINE)


def format_usage(usage):
    """'copy FROM-CONFIG [--type N]' with the words to type in bold and the ones to replace in italics."""
    words = []
    for token in re.findall(r"\[[^]]*\]|\S+", usage):
        inner = token[1:-1] if token.startswith("[") else token
        parts = []
        for word in inner.split(" "):
            bare = word.rstrip(".")
            font = "I" if re.fullmatch(r"[A-Z][-A-Z]*", bare) else "B"
            parts.append("\\f" + font + escape(bare) + "\\fR" + escape(word[len(bare):]))
        formatted = "\\ ".join(parts)  # an option and its value on one line
        words.append("[" + formatted + "]" if token.startswith("[") else formatted)
    return " ".join(words)


def format_synopsis(usage):
    return ".SY odbc\\-storage\\-tool\n" + format_usage(usage) + "\n.YS\n"


def blocks(help_text):
    """The help split at its blank lines."""
    return help_text.strip("\n").split("\n\n")


def parse_options(help_text):
    options = []
    for block in blocks(help_text):
        lines = block.split("\n")
        if lines[0] == "Options:":
            for line in lines[1:]:
                match = OPTION_LINE.match(line)
                if not match:
                    sys.exit("ManPage.py: cannot read the option line: " + line)
                options.append((match.group(1), match.group(2)))
    return options


def format_options(options):
    page = ""
    for synopsis, description in options:
        names, _, value = synopsis.partition(" ")
        page += ".TP\n" + ", ".join("\\fB" + escape(name) + "\\fR" for name in names.split(", "))
        page += (" \\fI" + escape(value) + "\\fR" if value else "") + "\n" + escape(description) + "\n"
    return page


def format_command(tool, name):
    help_text = run_help(tool, name, "--help")
    usage, summary = blocks(help_text)[0:2]
    own = [option for option in parse_options(help_text) if option[0].split(" ")[0] not in COMMON_OPTIONS]
    return (".SS " + escape(name) + "\n" + format_synopsis(usage[len("Usage: odbc-storage-tool "):]) + ".PP\n" +
            escape(summary) +
            "\n" + format_options(own))


def format_exit_statuses(main_help):
    block = next(block for block in blocks(main_help) if block.startswith("Exit status:"))
    page, closing = "", ""
    for line in block.split("\n")[1:]:
        match = EXIT_STATUS_LINE.match(line)
        if match:
            page += ".TP\n.B " + match.group(1) + "\n" + escape(match.group(2)) + "\n"
        elif line.startswith("       "):
            page += escape(line.strip()) + "\n"
        else:
            closing += escape(line.strip()) + "\n"
    return page + (".PP\n" + closing if closing else "")


def main():
    tool, template, output = sys.argv[1:4]
    main_help = run_help(tool, "--help")
    version = run_help(tool, "--version").strip()
    found = re.search(r"else at\s+(\S+)\s+from the program", main_help)
    if not found:
        sys.exit("ManPage.py: the help does not say where the plug-in is looked for")
    plugin = found.group(1)

    commands = main_help.split("Commands:\n", 1)[1].split("\n\n", 1)[0]
    synopsis = "".join(format_synopsis(line.strip()) for line in commands.split("\n"))
    names = re.findall(r"^  ([a-z]+) ", commands, re.MULTILINE)
    common = [option for option in parse_options(run_help(tool, names[0], "--help"))
              if option[0].split(" ")[0] in COMMON_OPTIONS]

    with open(template, encoding="utf-8") as source:
        page = source.read()
    replacements = {
        "@VERSION@": escape(version),
        "@SYNOPSIS@": synopsis,
        "@COMMANDS@": "".join(format_command(tool, name) for name in names),
        "@COMMON_OPTIONS@": format_options(common),
        "@EXIT_STATUS@": format_exit_statuses(main_help),
        "@PLUGIN@": escape(os.path.normpath("/usr/bin/" + plugin)),
        "@PLUGIN_FROM_PROGRAM@": escape(plugin),
    }
    for marker, text in replacements.items():
        if marker not in page:
            sys.exit("ManPage.py: the template has no " + marker)
        page = page.replace(marker, text.rstrip("\n"))
    with open(output, "w", encoding="utf-8") as target:
        target.write(page)


if __name__ == "__main__":
    main()
