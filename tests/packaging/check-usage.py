#!/usr/bin/env python3
"""The usage told in three places cannot drift apart: for each program, the
options of `--help`, of the manual page (synopsis and OPTIONS) and of the
console documentation's table are the same set; the synopsis forms of the page, of `--help`
and of the console documentation (docs/console.md) are the same; and the exit statuses of the page's EXIT
STATUS, of the documentation's exit-status table and of `--help` are the same set.

    check-usage.py SOURCE_DIR MARIGOLD [RIMSIM]
"""
import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w./-])(--?[a-z][a-z-]*)")


def fail(message):
    sys.exit(f"check-usage: FAILED: {message}")


def run(command):
    return subprocess.run(command, capture_output=True, text=True, check=False)


def rendered_page(path):
    """The page as man shows it, in plain ASCII, split into its sections."""
    environment = dict(os.environ, LC_ALL="C", MANWIDTH="200")
    result = subprocess.run(["man", "-l", path], capture_output=True, text=True, env=environment, check=False)
    if result.returncode != 0:
        fail(f"man -l {path}: {result.stderr}")
    text = re.sub(r".\x08", "", result.stdout)  # overstrike, should man ever emit it
    sections = {}
    name = None
    for line in text.splitlines():
        if re.fullmatch(r"[A-Z][A-Z ]+", line):
            name = line
            sections[name] = []
        elif name is not None and line.strip():
            sections[name].append(line)
    return sections


def tags(lines):
    """The tags of a section's list (.TP): the lines at the section's indent, without what follows the tag."""
    indent = min(len(line) - len(line.lstrip()) for line in lines)
    return [re.split(r"\s{2,}|\s(?=[a-z])", line.strip())[0] for line in lines
            if len(line) - len(line.lstrip()) == indent]


def markdown_section(path, heading):
    """The lines of a README from a heading up to the next heading of any level."""
    lines = open(path, encoding="utf-8").read().splitlines()
    try:
        start = lines.index(heading)
    except ValueError:
        fail(f"{path} has no heading '{heading}'")
    section = []
    for line in lines[start + 1:]:
        if line.startswith("#") and not line.startswith("#!"):
            break
        section.append(line)
    return section


def table(lines, first_header):
    """The rows (lists of cells) of the first table whose first header cell is first_header."""
    rows = []
    inside = False
    for line in lines:
        if line.startswith("|"):
            cells = [cell.strip() for cell in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
            if not inside and cells[0] == first_header:
                inside = True
            elif inside and not set(cells[0]) <= set("-"):
                rows.append(cells)
        elif inside:
            break
    if not inside:
        fail(f"no table headed '{first_header}'")
    return rows


def code_block(lines):
    """The lines of the first fenced code block."""
    fences = [i for i, line in enumerate(lines) if line.startswith("```")]
    if len(fences) < 2:
        fail("no code block")
    return lines[fences[0] + 1:fences[1]]


def form(text):
    """A synopsis form without the words that explain it."""
    return re.split(r"\s{2,}", text.strip())[0]


def statuses(text):
    return {int(number) for number in re.findall(r"\b(\d+)\b", text)}


def compare(program, what, **places):
    values = list(places.items())
    first_name, first = values[0]
    for name, value in values[1:]:
        if value != first:
            fail(f"{program}: {what} differ: {first_name} has {sorted(first - value)} that {name} lacks; "
                 f"{name} has {sorted(value - first)} that {first_name} lacks")


def check(program, binary, page, readme, readme_heading, options_header, normalise):
    help_result = run([binary, "--help"])
    if help_result.returncode != 0 or help_result.stderr:
        fail(f"{program} --help: status {help_result.returncode}, {help_result.stderr}")
    help_text = help_result.stdout
    # The usage part ends where the exit statuses begin.
    usage_text, _, status_text = help_text.partition("Exit status")
    if not status_text:
        fail(f"{program} --help says nothing of the exit status")

    sections = rendered_page(page)
    for needed in ("SYNOPSIS", "OPTIONS", "EXIT STATUS"):
        if needed not in sections:
            fail(f"{page} has no {needed} section")
    page_options = set(OPTION.findall(" ".join(sections["SYNOPSIS"]))) | {
        match for tag in tags(sections["OPTIONS"]) if tag.startswith("-") for match in OPTION.findall(tag)}
    page_forms = {normalise(line) for line in sections["SYNOPSIS"]}
    page_statuses = {int(tag) for tag in tags(sections["EXIT STATUS"]) if tag.isdigit()}

    readme_lines = markdown_section(readme, readme_heading)
    readme_statuses = {int(row[0]) for row in table(readme_lines, "exit status")}

    help_options = set(OPTION.findall(usage_text))
    if program == "marigold":
        help_forms = {normalise(form(line.replace("Usage:", ""))) for line in usage_text.splitlines()
                      if line.strip().startswith(("Usage: marigold", "marigold"))}
        readme_forms = {normalise(form(line)) for line in code_block(readme_lines)}
        readme_options = set(OPTION.findall(" ".join(readme_forms)))
    else:
        help_forms = {normalise(line.replace("usage:", "")) for line in usage_text.splitlines()
                      if line.startswith("usage:")}
        readme_forms = {normalise(line) for line in code_block(readme_lines) if line.startswith(program)}
        readme_options = {match for row in table(readme_lines, options_header) for match in OPTION.findall(row[0])}

    compare(program, "options", help=help_options, manual_page=page_options, readme=readme_options)
    compare(program, "synopsis forms", help=help_forms, manual_page=page_forms, readme=readme_forms)
    compare(program, "exit statuses", help=statuses(status_text), manual_page=page_statuses,
            readme=readme_statuses)
    print(f"check-usage: {program}: {len(help_options)} options, {len(help_forms)} forms, "
          f"exit statuses {sorted(page_statuses)} agree")


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    source, marigold = sys.argv[1], sys.argv[2]

    def plain(text):
        return " ".join(text.split())

    check("marigold", marigold, f"{source}/man/marigold.1", f"{source}/docs/console.md", "## Scripts and options", None,
          plain)
    if len(sys.argv) == 4:
        # The page writes the library in italics, the others in capitals: the same word.
        check("rimsim", sys.argv[3], f"{source}/man/rimsim.1", f"{source}/simulator/README.md",
              "## Starting the simulator", "Option", lambda text: plain(text).lower())


if __name__ == "__main__":
    main()
