#!/usr/bin/env python3
"""The language reference, kept in docs/reference.txt, in the places that show it.

  reference.py js OUT                 writes the page's Reference panel data (reference.js)
  reference.py update SOURCE_DIR      rewrites the generated blocks of docs/language.md and man/marigold.1
  reference.py check SOURCE_DIR MARIGOLD
                                      fails when a block differs from what the source gives, or when an
                                      example, typed into MARIGOLD after new, does not print its output

The blocks sit between marker lines, so the text around them stays hand-written.
"""
import json
import os
import subprocess
import sys

KINDS = ("statement", "command", "key", "limit")
FIELDS = ("form", "says", "example", "output")
MARKDOWN_MARKERS = ("<!-- reference: made from docs/reference.txt by docs/reference.py; do not edit -->",
                    "<!-- reference: end -->")
MAN_MARKERS = (".\\\" reference: made from docs/reference.txt by docs/reference.py; do not edit",
               ".\\\" reference: end")


def fail(message):
    sys.exit(f"reference: FAILED: {message}")


def parse(path):
    """The records of the source, in order: dicts with kind, name and the fields (example, output: lists)."""
    records = []
    for number, line in enumerate(open(path, encoding="utf-8").read().splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        if line.startswith("["):
            kind, _, name = line[1:].partition("] ")
            if kind not in KINDS or not name:
                fail(f"{path}:{number}: a record starts with [kind] name, kind one of {', '.join(KINDS)}")
            records.append({"kind": kind, "name": name, "form": "", "says": "", "example": [], "output": []})
            continue
        field, separator, value = line.partition(": ")
        if not records or not separator or field not in FIELDS:
            fail(f"{path}:{number}: expected 'field: value' with a field of {', '.join(FIELDS)}")
        if field in ("example", "output"):
            records[-1][field].append(value)
        else:
            records[-1][field] = value
    for record in records:
        if not record["says"]:
            fail(f"{path}: [{record['kind']}] {record['name']} says nothing")
        if record["kind"] == "statement" and not record["example"]:
            fail(f"{path}: [statement] {record['name']} has no example")
    return records


def of_kind(records, kind):
    return [record for record in records if record["kind"] == kind]


def code(text):
    """Markdown code, with the table's separator escaped."""
    return "`" + text.replace("|", "\\|") + "`"


def markdown(records):
    lines = [MARKDOWN_MARKERS[0], "", "| statement | form | example (after `new`) | it prints | what it does |",
             "|---|---|---|---|---|"]
    for r in of_kind(records, "statement"):
        example = "<br>".join(code(line) for line in r["example"])
        output = "<br>".join(code(line) for line in r["output"]) or "nothing"
        lines.append(f"| {r['name']} | {code(r['form'])} | {example} | {output} | {r['says']} |")
    lines += ["", "| command | what it does |", "|---|---|"]
    lines += [f"| {code(r['form'])} | {r['says']} |" for r in of_kind(records, "command")]
    lines += ["", "| key | what it does |", "|---|---|"]
    lines += [f"| {r['name']} | {r['says']} |" for r in of_kind(records, "key")]
    lines += ["", "What surprises people:", ""]
    lines += [f"- **{r['name'][0].upper() + r['name'][1:]}**: {r['says']}." for r in of_kind(records, "limit")]
    lines += ["", MARKDOWN_MARKERS[1]]
    return lines


def roff(text):
    """Text for a roff line: backslashes and minus signs escaped, never a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def man(records):
    lines = [MAN_MARKERS[0]]
    for r in of_kind(records, "statement"):
        lines += [".TP", f"\\fB{roff(r['form'])}\\fR", roff(r["says"]) + ".", "For example, after", ".BR new :",
                  ".in +4n", ".nf"]
        lines += [roff(line) for line in r["example"]]
        lines += [".fi", ".in", "prints"]
        lines += [".in +4n", ".nf"] + [roff(line) for line in r["output"]] + [".fi", ".in"]
    lines += [".PP", "The commands, known by their first characters:"]
    for r in of_kind(records, "command"):
        lines += [".TP", f"\\fB{roff(r['form'])}\\fR", roff(r["says"]) + "."]
    lines += [".PP", "What surprises people:"]
    for r in of_kind(records, "limit"):
        lines += [".TP", roff(r["name"]), roff(r["says"]) + "."]
    lines += [MAN_MARKERS[1]]
    return lines


def block(path, markers):
    """The lines of a file, and where its block (markers included) starts and ends."""
    lines = open(path, encoding="utf-8").read().splitlines()
    try:
        start = lines.index(markers[0])
        end = lines.index(markers[1], start) + 1
    except ValueError:
        fail(f"{path} has no block between '{markers[0]}' and '{markers[1]}'")
    return lines, start, end


def targets(source):
    records = parse(os.path.join(source, "docs", "reference.txt"))
    return [(os.path.join(source, "docs", "language.md"), MARKDOWN_MARKERS, markdown(records)),
            (os.path.join(source, "man", "marigold.1"), MAN_MARKERS, man(records))], records


def update(source):
    for path, markers, wanted in targets(source)[0]:
        lines, start, end = block(path, markers)
        open(path, "w", encoding="utf-8").write("\n".join(lines[:start] + wanted + lines[end:]) + "\n")


def run_example(marigold, record):
    """What the example prints, typed after new with input piped: banner and Ready lines left out."""
    typed = "new\n" + "".join(line + "\n" for line in record["example"])
    result = subprocess.run([marigold], input=typed.encode(), capture_output=True, timeout=20, check=False)
    lines = result.stdout.decode("latin-1").split("\n")
    banner = ["", "Marigold v", ""]
    if len(lines) < 4 or lines[0] != "" or not lines[1].startswith(banner[1]) or lines[2] != "":
        fail(f"{marigold}: no banner in {result.stdout!r}")
    return [line for line in lines[3:] if line not in ("Ready", "")], result.stderr.decode("latin-1")


def check(source, marigold):
    wanted_blocks, records = targets(source)
    for path, markers, wanted in wanted_blocks:
        lines, start, end = block(path, markers)
        if lines[start:end] != wanted:
            fail(f"{path} differs from docs/reference.txt: run docs/reference.py update {source}")
    for record in records:
        if not record["example"]:
            continue
        printed, errors = run_example(marigold, record)
        if printed != record["output"]:
            fail(f"the example of [{record['kind']}] {record['name']} prints {printed}, "
                 f"not {record['output']} (standard error: {errors!r})")
    examples = sum(1 for record in records if record["example"])
    print(f"reference: the documents agree with docs/reference.txt; its {examples} examples print their output")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "js":
        records = parse(os.path.join(os.path.dirname(os.path.abspath(__file__)), "reference.txt"))
        text = json.dumps(records, indent=1, ensure_ascii=False)
        with open(sys.argv[2], "w", encoding="utf-8") as out:
            out.write("// Made from docs/reference.txt by docs/reference.py: the Reference panel's content.\n"
                      f"self.MarigoldReference = {text};\n")
    elif len(sys.argv) == 3 and sys.argv[1] == "update":
        update(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "check":
        check(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
