"""Records of the API description: loading, validation and C++ output.

sdkgen.py loads every api/records/*.toml with `load_file`, checks the whole set with
`validate`, and writes per file records_<stem>.{h,cc} (`emit_header`, `emit_source`)
and, for all files, records_fwd.h (`emit_fwd`) and models.h (`emit_umbrella`).
"""
from __future__ import annotations

import tomllib
from dataclasses import dataclass, field
from pathlib import Path

from cpp import WIDTH, cpp_string, comment_text, data_member, quoted_for_comment, records_header
from kinds import CPP_KEYWORDS, IDENT, DescriptionError, Kind, parse_kind

# Names the runtime and the client core already use in namespace sdk.
RESERVED_TYPE_NAMES = {
    "Record", "RecordSchema", "FieldInfo", "MappedNullable", "Boxed", "Held", "TriMap",
    "JsonWriter", "ValueCodec", "FieldCodec", "MemberTraits", "DecodeContext", "DecodeOutcome",
    "ParsedJson", "RecordType", "Configuration", "APIClient", "ServerConfiguration",
    "ServerVariable", "ServerConfigurations", "GenericOpenAPIError", "field", "codec_internal",
}
# Methods every record has; a field whose accessors take one of these names is refused.
RECORD_METHODS = {
    "ToMap", "MarshalJSON", "UnmarshalJSON", "AdditionalProperties", "SetAdditionalProperties",
    "WriteJson", "UnmarshalElement", "DecodeFresh", "DecodeAgain", "Schema",
}
RECORD_KEYS = {"name", "properties", "note"}
PROPERTY_KEYS = {"field", "key", "kind", "required", "note"}


@dataclass
class Property:
    field: str
    key: str
    kind: Kind
    required: bool
    note: str = ""
    member: str = ""  # C++ data member


@dataclass
class RecordDef:
    name: str
    path: Path
    properties: list[Property] = field(default_factory=list)  # ascending by key bytes


@dataclass
class RecordFile:
    path: Path
    stem: str
    records: list[RecordDef] = field(default_factory=list)


def _where(path: Path, record: str | None = None) -> str:
    return f"{path}: record {record}" if record else str(path)


def load_file(path: Path) -> RecordFile:
    """Reads one description file and checks everything that needs no other file."""
    try:
        data = tomllib.loads(path.read_text(encoding="utf-8"))
    except (tomllib.TOMLDecodeError, UnicodeDecodeError) as e:
        raise DescriptionError(f"{path}: not valid TOML: {e}") from e
    stem = path.stem
    if not IDENT.match(stem):
        raise DescriptionError(f"{path}: file name must be a C++ identifier stem")
    unknown = set(data) - {"record"}
    if unknown:
        raise DescriptionError(f"{path}: unknown top-level keys {sorted(unknown)}")
    records = data.get("record", [])
    if not isinstance(records, list):
        raise DescriptionError(f"{path}: 'record' must be an array of tables ([[record]])")
    out = RecordFile(path, stem)
    for index, raw in enumerate(records):
        out.records.append(_load_record(path, index, raw))
    return out


def _load_record(path: Path, index: int, raw: dict) -> RecordDef:
    name = raw.get("name")
    if not isinstance(name, str) or not name:
        raise DescriptionError(f"{path}: record #{index + 1} has no name")
    where = _where(path, name)
    if not IDENT.match(name) or name in CPP_KEYWORDS:
        raise DescriptionError(f"{where}: name is not a valid C++ identifier")
    if name in RESERVED_TYPE_NAMES:
        raise DescriptionError(f"{where}: name is taken by the client library's runtime")
    unknown = set(raw) - RECORD_KEYS
    if unknown:
        raise DescriptionError(f"{where}: unknown keys {sorted(unknown)}")
    props = raw.get("properties", [])
    if not isinstance(props, list):
        raise DescriptionError(f"{where}: 'properties' must be a list")
    record = RecordDef(name, path)
    fields: set[str] = set()
    keys: set[str] = set()
    members: set[str] = set()
    for p in props:
        if not isinstance(p, dict):
            raise DescriptionError(f"{where}: each property must be an inline table")
        unknown = set(p) - PROPERTY_KEYS
        if unknown:
            raise DescriptionError(f"{where}: property {p.get('key')!r}: unknown keys {sorted(unknown)}")
        fname, key, kind_text = p.get("field"), p.get("key"), p.get("kind")
        if not isinstance(fname, str) or not IDENT.match(fname):
            raise DescriptionError(f"{where}: property {key!r}: field {fname!r} is not a valid identifier")
        if not isinstance(key, str) or not key:
            raise DescriptionError(f"{where}: field {fname}: key must be a non-empty string")
        required = p.get("required", False)
        if not isinstance(required, bool):
            raise DescriptionError(f"{where}: field {fname}: 'required' must be true or false")
        try:
            kind = parse_kind(kind_text)
        except ValueError as e:
            raise DescriptionError(f"{where}: field {fname}: {e}") from e
        if fname in fields:
            raise DescriptionError(f"{where}: duplicate field {fname}")
        if key in keys:
            raise DescriptionError(f"{where}: duplicate key {key!r}")
        if key.lower() == "additionalproperties" or fname == "AdditionalProperties":
            raise DescriptionError(f"{where}: field {fname}: 'AdditionalProperties' is the catch-all of every record")
        for accessor in (f"Get{fname}", f"Get{fname}Ok", f"Has{fname}", f"Set{fname}"):
            if accessor in RECORD_METHODS:
                raise DescriptionError(f"{where}: field {fname}: accessor {accessor} clashes with a record method")
        fields.add(fname)
        keys.add(key)
        member = data_member(fname, members)
        record.properties.append(Property(fname, key, kind, required, p.get("note", ""), member))
    record.properties.sort(key=lambda prop: prop.key.encode("utf-8"))
    return record


def validate(files: list[RecordFile]) -> dict[str, RecordDef]:
    """Checks the whole set: unique record names, every referred record declared."""
    index: dict[str, RecordDef] = {}
    for f in files:
        for r in f.records:
            if r.name in index:
                raise DescriptionError(
                    f"{_where(f.path, r.name)}: duplicate record name (also in {index[r.name].path})")
            index[r.name] = r
    for f in files:
        for r in f.records:
            for p in r.properties:
                for ref in sorted(p.kind.records()):
                    if ref not in index:
                        raise DescriptionError(
                            f"{_where(f.path, r.name)}: field {p.field}: unknown record or kind {ref!r}")
    return index


# ---- C++ output ----

@dataclass
class Shape:
    """How a property is held and accessed in C++."""
    holder: str
    value: str  # value type
    get_type: str  # return type of GetX
    set_type: str  # parameter type of SetX


def shape(p: Property, ns: str, qualified: bool = False) -> Shape:
    """The C++ types of `p`; with `qualified`, records are named from the global
    namespace (`::ns::Name`), as code outside `ns` needs them."""
    k = p.kind
    q = f"::{ns}" if qualified else ""
    value = k.cpp_type(q)
    if k.tag == "scalar":
        get = "const std::string&" if k.name == "string" else value
        holder = value if p.required else f"std::optional<{value}>"
        return Shape(holder, value, get, value)
    if k.tag == "record":
        holder = f"::sdk::Held<{value}>" if p.required else f"::sdk::Boxed<{value}>"
        return Shape(holder, value, value, f"const {value}&")
    if k.tag == "list":
        return Shape(f"std::optional<{value}>", value, f"const {value}&", value)
    if k.tag == "map":
        item = k.item.cpp_type(q)
        return Shape(f"::sdk::TriMap<{item}>", value, f"const {value}&", f"std::optional<{value}>")
    return Shape("nlohmann::json", value, "const nlohmann::json&", "nlohmann::json")


def owned_holders(files: list[RecordFile], ns: str) -> dict[str, list[str]]:
    """Per file stem, the holder types of properties that hold its records
    (`::sdk::Boxed<::ns::Pod>`, `std::optional<std::vector<::ns::Pod>>`, ...). Their
    field operations are compiled once, in the source of the held record's file;
    the other holder kinds are compiled once in the runtime."""
    file_of = {r.name: f.stem for f in files for r in f.records}
    owned: dict[str, set[str]] = {}
    for f in files:
        for r in f.records:
            for p in r.properties:
                refs = sorted(p.kind.records())
                if refs:
                    owned.setdefault(file_of[refs[0]], set()).add(shape(p, ns, True).holder)
    return {stem: sorted(holders) for stem, holders in owned.items()}


def _open_ns(ns: str) -> str:
    return f"namespace {ns} {{"


def _close_ns(ns: str) -> str:
    return f"}}  // namespace {ns}"


def emit_fwd(files: list[RecordFile], ns: str) -> str:
    lines = [
        "// Generated by tools/sdkgen. Do not edit.",
        "// Forward declarations of every record of the API description.",
        "#pragma once",
        "",
        _open_ns(ns),
        "",
    ]
    for name in sorted(r.name for f in files for r in f.records):
        lines.append(f"class {name};")
    lines += ["", _close_ns(ns), ""]
    return "\n".join(lines)


def emit_umbrella(files: list[RecordFile], prefix: str) -> str:
    lines = [
        "// Generated by tools/sdkgen. Do not edit.",
        "// Every record of the API description.",
        "#pragma once",
        "",
    ]
    for f in sorted(files, key=lambda f: f.stem):
        lines.append(f'#include "{records_header(prefix, f.stem)}"')
    lines.append("")
    return "\n".join(lines)


def _class_head(n: str) -> list[str]:
    line = f"class {n} final : public ::sdk::Record<{n}> {{"
    return [line] if len(line) <= WIDTH else [f"class {n} final", f"    : public ::sdk::Record<{n}> {{"]


def _presence(p: Property) -> str:
    return "required" if p.required else "optional"


def emit_header(f: RecordFile, ns: str, prefix: str, source: str, owned: list[str] = ()) -> str:
    lines = [
        f"// Generated by tools/sdkgen from {source}. Do not edit.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "#include <map>",
        "#include <optional>",
        "#include <string>",
        "#include <utility>",
        "#include <vector>",
        "",
        "#include <nlohmann/json.hpp>",
        "",
        '#include "pkg/sdk/model/model_holders.h"',
        '#include "pkg/sdk/model/model_record.h"',
        f'#include "{prefix}/records_fwd.h"',
        "",
        _open_ns(ns),
        "",
    ]
    for r in f.records:
        n = r.name
        lines += [
            f"/// The record {n}: declared properties in ascending key order, then",
            "/// AdditionalProperties (see pkg/sdk/model/model_record.h and model_accessors.h).",
            *_class_head(n),
            " public:",
            f"  {n}();",
            f"  {n}(const {n}&);",
            f"  {n}({n}&&) noexcept;",
            f"  {n}& operator=(const {n}&);",
            f"  {n}& operator=({n}&&) noexcept;",
            f"  ~{n}() override;",
            "",
        ]
        for p in r.properties:
            s = shape(p, ns)
            comment = f"  /// {quoted_for_comment(p.key)}: {p.kind}, {_presence(p)}."
            if p.note:
                comment += " Note: " + comment_text(p.note)
            lines.append(comment)
            lines.append(f"  {s.get_type} Get{p.field}() const;")
            lines.append(f"  std::pair<const {s.value}*, bool> Get{p.field}Ok() const;")
            lines.append(f"  std::pair<{s.value}*, bool> Get{p.field}Ok();")
            if not p.required:
                lines.append(f"  bool Has{p.field}() const;")
            lines.append(f"  void Set{p.field}({s.set_type} value);")
            lines.append("")
        lines += [
            "  /// The declared properties, ascending by key bytes.",
            "  static const ::sdk::RecordSchema& Schema();",
            "",
            " private:",
        ]
        for p in r.properties:
            # Required numbers and booleans start at zero; other holders start empty.
            init = "{}" if p.required and p.kind.tag == "scalar" and p.kind.name != "string" else ""
            lines.append(f"  {shape(p, ns).holder} {p.member}{init};")
        lines += ["};", ""]
    lines += [_close_ns(ns), ""]
    if owned:
        lines += [
            "// The holders of these records that properties use, compiled once in",
            f"// records_{f.stem}.cc.",
            *(f"extern template struct ::sdk::FieldOpsOf<{h}>;" for h in owned),
            "",
        ]
    return "\n".join(lines)


def emit_source(f: RecordFile, ns: str, prefix: str, source: str,
                index: dict[str, RecordDef], file_of: dict[str, str], owned: list[str] = ()) -> str:
    deps = sorted({file_of[ref] for r in f.records for p in r.properties for ref in p.kind.records()}
                  - {f.stem})
    lines = [
        f"// Generated by tools/sdkgen from {source}. Do not edit.",
        f'#include "{records_header(prefix, f.stem)}"',
        "",
        '#include "pkg/sdk/model/model_accessors.h"',
        '#include "pkg/sdk/model/model_fields.h"',
    ]
    for d in deps:
        lines.append(f'#include "{records_header(prefix, d)}"')
    lines += ["", _open_ns(ns), ""]
    for r in f.records:
        n = r.name
        lines += [
            f"// ---- {n} ----",
            "",
            f"{n}::{n}() = default;",
            f"{n}::{n}(const {n}&) = default;",
            f"{n}::{n}({n}&&) noexcept = default;",
            f"{n}& {n}::operator=(const {n}&) = default;",
            f"{n}& {n}::operator=({n}&&) noexcept = default;",
            f"{n}::~{n}() = default;",
            "",
            f"const ::sdk::RecordSchema& {n}::Schema() {{",
            "  static const ::sdk::RecordSchema schema = [] {",
        ]
        if r.properties:
            # MakeField measures where each holder sits on this record.
            lines.append(f"    const {n} r;")
        lines.append(f"    return ::sdk::RecordSchema({cpp_string(n)}, {{")
        for p in r.properties:
            flag = ", true" if p.required and p.kind.tag in ("list", "map", "object") else ""
            lines.append(f"        ::sdk::MakeField(r, &{n}::{p.member}, {cpp_string(p.key)}{flag}),")
        lines += ["    });", "  }();", "  return schema;", "}", ""]
        for p in r.properties:
            s = shape(p, ns)
            m = p.member
            ok = "::sdk::field::OkRequired" if p.required else "::sdk::field::Ok"
            lines.append(f"{s.get_type} {n}::Get{p.field}() const {{ return ::sdk::field::Value({m}); }}")
            lines.append(f"std::pair<const {s.value}*, bool> {n}::Get{p.field}Ok() const {{ return {ok}({m}); }}")
            lines.append(f"std::pair<{s.value}*, bool> {n}::Get{p.field}Ok() {{ return {ok}({m}); }}")
            if not p.required:
                lines.append(f"bool {n}::Has{p.field}() const {{ return ::sdk::field::Has({m}); }}")
            lines.append(f"void {n}::Set{p.field}({s.set_type} value) {{ ::sdk::field::Set({m}, std::move(value)); }}")
            lines.append("")
    lines += [_close_ns(ns), ""]
    if owned:
        lines += [*(f"template struct ::sdk::FieldOpsOf<{h}>;" for h in owned), ""]
    return "\n".join(lines)
