"""The kind grammar of the API description and its C++ types.

    string | int32 | float32 | bool | object | <RecordName> | list<K> | map<K>
"""
from __future__ import annotations

import re
from dataclasses import dataclass

SCALARS = {"string": "std::string", "int32": "int32_t", "float32": "float", "bool": "bool"}
IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")


class DescriptionError(Exception):
    """An invalid API description; the message names the file and the record or operation."""


@dataclass(frozen=True)
class Kind:
    tag: str  # "scalar", "object", "record", "list", "map"
    name: str = ""  # scalar word or record name
    item: "Kind | None" = None  # element of a list or value of a map

    def __str__(self) -> str:
        if self.tag in ("list", "map"):
            return f"{self.tag}<{self.item}>"
        return self.name

    def records(self) -> set[str]:
        """The record names this kind refers to."""
        if self.tag == "record":
            return {self.name}
        if self.item is not None:
            return self.item.records()
        return set()

    def cpp_type(self, ns: str = "") -> str:
        """The C++ value type; records are qualified with `ns` when given."""
        if self.tag == "scalar":
            return SCALARS[self.name]
        if self.tag == "object":
            return "nlohmann::json"
        if self.tag == "record":
            return f"{ns}::{self.name}" if ns else self.name
        inner = self.item.cpp_type(ns)
        if self.tag == "list":
            return f"std::vector<{inner}>"
        return f"std::map<std::string, {inner}>"


def parse_kind(text: str) -> Kind:
    """Parses a kind; raises ValueError with a short reason when it is malformed."""
    if not isinstance(text, str):
        raise ValueError("kind must be a string")
    s = text.strip()
    for tag in ("list", "map"):
        if s.startswith(tag + "<"):
            if not s.endswith(">"):
                raise ValueError(f"unbalanced '<' in kind {text!r}")
            return Kind(tag, item=parse_kind(s[len(tag) + 1 : -1]))
    if s in SCALARS:
        return Kind("scalar", s)
    if s == "object":
        return Kind("object", "object")
    if not IDENT.match(s):
        raise ValueError(f"unknown kind {text!r}")
    return Kind("record", s)

# Words a generated identifier must not be.
CPP_KEYWORDS = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
co_return co_yield decltype default delete do double dynamic_cast else enum explicit export extern
false float for friend goto if inline int long mutable namespace new noexcept not not_eq nullptr
operator or or_eq private protected public register reinterpret_cast requires return short signed
sizeof static static_assert static_cast struct switch template this thread_local throw true try
typedef typeid typename union unsigned using virtual void volatile wchar_t while xor xor_eq
""".split())
