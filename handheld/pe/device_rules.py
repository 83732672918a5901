"""The device's rules for an application library, read from their one
statement, simulator/app/DeviceRules.inc, which rimsim's PE loader compiles
in. Each rule line is a call with literal arguments; anything else that is
not a comment is an error, so a rule cannot be skipped unread.
"""
import collections
import pathlib
import re

RULES_FILE = pathlib.Path(__file__).resolve().parents[2] / "simulator" / "app" / "DeviceRules.inc"

Export = collections.namedtuple("Export", "status ordinal name same_as")
Import = collections.namedtuple("Import", "status module linkage")
Section = collections.namedtuple("Section", "status name size holds")
LibraryName = collections.namedtuple("LibraryName", "status kind")

KINDS = {"DEVICE_EXPORT": Export, "DEVICE_IMPORT": Import, "DEVICE_SECTION": Section,
         "DEVICE_LIBRARY_NAME": LibraryName}
WORDS = {"Refuse", "Notice", "ByName", "ByOrdinal", "Named", "FileName"}
ARGUMENT = re.compile(r'\s*(?:"([^",\\]*)"|(\d+)|([A-Za-z]+))\s*(?:,|$)')


def _argument_values(text, where):
    values, at = [], 0
    while at < len(text):
        match = ARGUMENT.match(text, at)
        if match is None or match.end() == at:
            raise ValueError(f"{where}: cannot read the arguments {text!r}")
        quoted, number, word = match.groups()
        if word is not None and word not in WORDS:
            raise ValueError(f"{where}: unknown word {word}")
        values.append(quoted if quoted is not None else int(number) if number is not None else word)
        at = match.end()
    return values


def read(path=RULES_FILE):
    """The rules in their order, each a named tuple of its kind."""
    rules = []
    for number, line in enumerate(pathlib.Path(path).read_text().splitlines(), 1):
        text = line.strip()
        if not text or text.startswith("//"):
            continue
        where = f"{path}:{number}"
        match = re.fullmatch(r"(\w+)\((.*)\)", text)
        if match is None or match.group(1) not in KINDS:
            raise ValueError(f"{where}: not a rule: {text}")
        kind = KINDS[match.group(1)]
        values = _argument_values(match.group(2), where)
        if len(values) != len(kind._fields):
            raise ValueError(f"{where}: {len(values)} arguments, {kind.__name__} takes {len(kind._fields)}")
        rules.append(kind(*values))
    return rules


def of_kind(rules, kind):
    return [rule for rule in rules if isinstance(rule, kind)]
