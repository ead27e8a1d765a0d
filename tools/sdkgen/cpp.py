"""What both emitters share: C++ literals and names, header paths, shown paths,
and the one line-width rule every generated file is laid out by."""
from __future__ import annotations

import re
from pathlib import Path

from kinds import CPP_KEYWORDS

# Generated lines are at most this long, except where a single name is longer.
WIDTH = 100


def cpp_string(s: str) -> str:
    """A C++ string literal holding exactly the UTF-8 bytes of `s`: printable ASCII
    as it is (but "?", which could start a trigraph), every other byte as an octal
    escape, which never swallows a following digit or letter."""
    out = []
    for b in s.encode("utf-8"):
        c = chr(b)
        if c == "\\" or c == '"':
            out.append("\\" + c)
        elif 0x20 <= b < 0x7F and c != "?":
            out.append(c)
        else:
            out.append(f"\\{b:03o}")
    return '"' + "".join(out) + '"'


def quoted_for_comment(text: str) -> str:
    """`text` in double quotes for a `///` comment, control characters escaped so
    that it can't end the line."""
    return '"' + "".join(c if c.isprintable() else f"\\x{ord(c):02x}" for c in text) + '"'


def comment_text(text: str) -> str:
    """Free text (a note of the description) for a comment: one line."""
    return "".join(c if c.isprintable() else " " for c in text)


def snake(name: str) -> str:
    """IntVal -> int_val, HostIP -> host_ip, PodIPs -> pod_ips, appId -> app_id."""
    name = re.sub(r"([A-Z])([A-Z]+)s(?=[A-Z0-9]|$)", lambda m: m[1] + m[2].lower() + "s", name)
    s = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", name)
    s = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", s)
    return s.lower()


def data_member(name: str, taken: set[str]) -> str:
    """The C++ data member of a field or parameter: its name in snake case plus "_"
    (so keywords and type names never clash), or the name as written plus "_" when
    two names share a snake form. Adds the member to `taken`."""
    member = snake(name) + "_"
    if member in taken:
        member = name + "_"
    taken.add(member)
    return member


def argument(name: str) -> str:
    """A function parameter named after `name`: snake case, keywords suffixed."""
    s = snake(name)
    return s + "_" if s in CPP_KEYWORDS else s


def records_header(prefix: str, stem: str) -> str:
    return f"{prefix}/records_{stem}.h"


def operations_header(prefix: str, stem: str) -> str:
    return f"{prefix}/api_{stem}.h"


def display(path: Path, root: Path | None) -> str:
    """`path` as generated files name their source: relative to `root` when inside it."""
    if root is not None:
        try:
            return str(path.resolve().relative_to(root))
        except ValueError:
            pass
    return str(path)


# ---------------------------------------------------------------- line width

def fit(text: str) -> str:
    """Breaks lines longer than WIDTH the way a person would: comments between
    words; a one-line function body onto lines of its own; code after its first
    "(" and then between arguments, or after its return type."""
    out: list[str] = []
    for line in text.split("\n"):
        out.extend(_fit_line(line))
    return "\n".join(out)


def _fit_line(line: str) -> list[str]:
    if len(line) <= WIDTH:
        return [line]
    indent = line[: len(line) - len(line.lstrip())]
    body = line.strip()
    if body.startswith("//"):
        return _fit_comment(indent, body)
    brace = _top_level(line, "{")
    if brace > len(indent) and line.endswith(" }") and line[brace - 1] == " ":
        inner = line[brace + 1: -2].strip()
        if inner:
            return (_fit_line(line[:brace + 1]) + _fit_line(indent + "  " + inner)
                    + [indent + "}"])
    open_at = _top_level(line, "(")
    if open_at < 0 or open_at + 1 > WIDTH - 20 or line[open_at + 1:].startswith(")"):
        # Put the return type on a line of its own.
        space = _top_level_last_space(line, open_at if open_at >= 0 else len(line))
        if space > len(indent):
            return [line[:space]] + _fit_line(indent + line[space + 1:])
        angle = line.find("<", len(indent))
        if open_at + 1 > WIDTH and 0 < angle < WIDTH - 20:
            # A template argument list too long for the line: after its "<".
            return [line[:angle + 1]] + _fit_line(indent + "    " + line[angle + 1:])
        if open_at < 0 or open_at + 1 > WIDTH or line[open_at + 1:].startswith(")"):
            return [line]
    head, rest = line[: open_at + 1], line[open_at + 1:]
    cont = indent + "    "
    if len(cont) + len(rest) <= WIDTH:
        return [head, cont + rest]
    lines, cur = [head], cont
    for arg in _split_args(rest):
        if len(cur) + len(arg) > WIDTH and cur.strip():
            lines.append(cur.rstrip())
            cur = cont
        cur += arg
    lines.append(cur.rstrip())
    return lines


def _fit_comment(indent: str, body: str) -> list[str]:
    marker = body.split(" ", 1)[0] + " "
    lines, cur = [], indent + marker
    for word in body[len(marker):].split(" "):
        if len(cur) + len(word) > WIDTH and cur.strip() != marker.strip():
            lines.append(cur.rstrip())
            cur = indent + marker
        cur += word + " "
    lines.append(cur.rstrip())
    return lines


def _string_end(text: str, i: int) -> int:
    """The index of the quote closing the literal opened at `i` (escapes skipped)."""
    j = i + 1
    while j < len(text):
        if text[j] == "\\":
            j += 2
            continue
        if text[j] == '"':
            return j
        j += 1
    return len(text)


def _top_level(text: str, char: str) -> int:
    """The index of the first `char` outside template brackets and literals, or -1."""
    depth, i = 0, 0
    while i < len(text):
        ch = text[i]
        if ch == '"':
            i = _string_end(text, i)
        elif ch == char and depth == 0:
            return i
        elif ch == "<":
            depth += 1
        elif ch == ">" and text[i - 1] != "-":
            depth = max(0, depth - 1)
        i += 1
    return -1


def _top_level_last_space(text: str, end: int) -> int:
    """The index of the last blank before `end` outside template brackets and
    literals, or -1."""
    depth, last, i = 0, -1, 0
    while i < end:
        ch = text[i]
        if ch == '"':
            i = _string_end(text, i)
        elif ch == "<":
            depth += 1
        elif ch == ">" and text[i - 1] != "-":
            depth = max(0, depth - 1)
        elif ch == " " and depth == 0 and text[:i].strip():
            last = i
        i += 1
    return last


def _split_args(text: str) -> list[str]:
    """Splits after each top-level ", " keeping the separator with its argument."""
    parts, depth, start, i = [], 0, 0, 0
    while i < len(text):
        ch = text[i]
        if ch in "(<{[":
            depth += 1
        elif ch in ")}]" or (ch == ">" and text[i - 1] != "-"):
            depth -= 1
        elif ch == '"':
            i = _string_end(text, i)
        elif ch == "," and depth == 0 and text[i + 1: i + 2] == " ":
            parts.append(text[start: i + 2])
            start = i + 2
            i += 1
        i += 1
    parts.append(text[start:])
    return parts
