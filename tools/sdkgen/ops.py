"""Operations of the API description: loading, validation and C++ output.

sdkgen.py loads every api/operations/*.toml with `load_file` (one operation group
per file, checked against the records), checks the whole set with `validate`, and
writes per group api_<stem>.{h,cc} (`emit_group_header`, `emit_group_source`): the
request records with their setters and `Execute`, the group interface and its
service, whose executors hand the operation's literals and the request's values to
the client core's one execute sequence (pkg/sdk/client_core.h). For all groups it
writes apis.h (`emit_client_header`): every group's header, the `APIClient` with
one member per group, `NewAPIClient`, and `OperationGroups()`.
"""
from __future__ import annotations

import re
import tomllib
from dataclasses import dataclass, field
from pathlib import Path

from cpp import WIDTH, argument, cpp_string, data_member, operations_header
from kinds import CPP_KEYWORDS, IDENT, DescriptionError, Kind, parse_kind

FILE_KEYS = {"group", "operation"}
OP_KEYS = {"name", "method", "path", "consumes", "produces", "security", "result", "errors",
           "params", "note"}
PARAM_KEYS = {"name", "wire", "in", "kind", "required", "format", "sent", "note"}
METHODS = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"}
LOCATIONS = ("path", "query", "header", "body")
# Security schemes in the order the execute sequence applies them, with their headers.
SCHEMES = {"JWTKeyAuth": "kJWTKeyAuth", "TessaryAdminSecretAuth": "kTessaryAdminSecretAuth"}
SCHEME_ORDER = list(SCHEMES)
PLACEHOLDER = re.compile(r"\{([^{}]*)\}")
# Data members every request record has besides its parameters'.
REQUEST_MEMBERS = {"ctx_", "api_service_"}


@dataclass
class Param:
    name: str
    wire: str
    location: str
    kind: Kind
    required: bool
    format: str = ""
    sent: bool = True
    member: str = ""  # C++ data member of the request record, named as record members are

    @property
    def setter(self) -> str:
        return self.name[0].upper() + self.name[1:]

    @property
    def arg(self) -> str:
        """The builder's parameter (path parameters)."""
        return argument(self.name)


@dataclass
class Operation:
    name: str
    method: str
    path: str
    consumes: list[str]
    produces: list[str]
    security: list[str]
    result: Kind | None
    errors: list[tuple[str, Kind]]  # ("400", kind) in declared order, ("default", kind) last
    params: list[Param] = field(default_factory=list)

    @property
    def request(self) -> str:
        return f"Api{self.name}Request"

    def path_params(self) -> list[Param]:
        return [p for p in self.params if p.location == "path"]

    def body(self) -> Param | None:
        return next((p for p in self.params if p.location == "body"), None)


@dataclass
class Group:
    path: Path
    stem: str
    name: str
    operations: list[Operation] = field(default_factory=list)

    @property
    def service(self) -> str:
        return self.name + "Service"


# ---------------------------------------------------------------- loading

def _kind(where: str, text, records: dict) -> Kind:
    try:
        kind = parse_kind(text)
    except ValueError as e:
        raise DescriptionError(f"{where}: {e}") from e
    missing = sorted(kind.records() - set(records))
    if missing:
        raise DescriptionError(f"{where}: unknown record {missing[0]}")
    return kind


def _strings(where: str, value, what: str) -> list[str]:
    if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
        raise DescriptionError(f"{where}: {what} must be a list of strings")
    return list(value)


def load_file(path: Path, records: dict) -> Group:
    """Reads one operations file and checks it against the known records."""
    try:
        data = tomllib.loads(path.read_text(encoding="utf-8"))
    except (tomllib.TOMLDecodeError, UnicodeDecodeError) as e:
        raise DescriptionError(f"{path}: not valid TOML: {e}") from e
    return load_group(path, data, records)


def load_group(path: Path, data: dict, records: dict) -> Group:
    """Reads and checks one operations file against the known records."""
    stem = path.stem
    if not IDENT.match(stem):
        raise DescriptionError(f"{path}: file name must be a C++ identifier stem")
    unknown = set(data) - FILE_KEYS
    if unknown:
        raise DescriptionError(f"{path}: unknown top-level keys {sorted(unknown)}")
    name = data.get("group")
    if not isinstance(name, str) or not IDENT.match(name) or not name.endswith("Api"):
        raise DescriptionError(f"{path}: 'group' must be an identifier ending in 'Api'")
    raw_ops = data.get("operation", [])
    if not isinstance(raw_ops, list) or not raw_ops:
        raise DescriptionError(f"{path}: a group needs at least one [[operation]]")
    group = Group(path, stem, name)
    seen: set[str] = set()
    for index, raw in enumerate(raw_ops):
        op = _load_operation(path, index, raw, records)
        if op.name in seen:
            raise DescriptionError(f"{path}: operation {op.name} is declared twice")
        seen.add(op.name)
        group.operations.append(op)
    methods = {m for op in group.operations for m in (op.name, op.name + "Execute")}
    if len(methods) != 2 * len(group.operations):
        raise DescriptionError(f"{path}: an operation's name collides with another's executor")
    return group


def _load_operation(path: Path, index: int, raw: dict, records: dict) -> Operation:
    if not isinstance(raw, dict):
        raise DescriptionError(f"{path}: operation #{index + 1} must be a table")
    name = raw.get("name")
    if not isinstance(name, str) or not IDENT.match(name) or name in CPP_KEYWORDS:
        raise DescriptionError(f"{path}: operation #{index + 1} has no valid name")
    where = f"{path}: operation {name}"
    unknown = set(raw) - OP_KEYS
    if unknown:
        raise DescriptionError(f"{where}: unknown keys {sorted(unknown)}")
    method = raw.get("method")
    if method not in METHODS:
        raise DescriptionError(f"{where}: method must be one of {sorted(METHODS)}")
    op_path = raw.get("path")
    if not isinstance(op_path, str) or not op_path.startswith("/"):
        raise DescriptionError(f"{where}: path must be a text starting with '/'")
    consumes = _strings(where, raw.get("consumes", []), "consumes")
    produces = _strings(where, raw.get("produces", []), "produces")
    security = _strings(where, raw.get("security", []), "security")
    for s in security:
        if s not in SCHEMES:
            raise DescriptionError(f"{where}: unknown security scheme {s!r}")
    if security != [s for s in SCHEME_ORDER if s in security]:
        raise DescriptionError(f"{where}: security schemes must be listed once each, in the "
                               f"order {SCHEME_ORDER}")
    result_text = raw.get("result", "")
    result = None if result_text == "" else _kind(f"{where}: result", result_text, records)
    errors_raw = raw.get("errors", {})
    if not isinstance(errors_raw, dict):
        raise DescriptionError(f"{where}: errors must be a table of status -> kind")
    errors: list[tuple[str, Kind]] = []
    for status, kind_text in errors_raw.items():
        if status != "default" and not (status.isdigit() and len(status) == 3
                                         and 300 <= int(status) <= 599):
            raise DescriptionError(f"{where}: error status {status!r} is neither a status of "
                                   "300 to 599 nor 'default'")
        errors.append((status, _kind(f"{where}: error {status}", kind_text, records)))
    errors.sort(key=lambda e: e[0] == "default")
    op = Operation(name, method, op_path, consumes, produces, security, result, errors)
    raw_params = raw.get("params", [])
    if not isinstance(raw_params, list):
        raise DescriptionError(f"{where}: params must be a list")
    for p in raw_params:
        op.params.append(_load_param(where, p, records))
    _check_params(where, op)
    taken: set[str] = set()
    for p in op.params:
        p.member = data_member(p.name, taken)
        if p.member in REQUEST_MEMBERS:
            raise DescriptionError(f"{where}: parameter {p.name}: its member {p.member} is taken "
                                   "by the request record")
    return op


def _load_param(where: str, raw: dict, records: dict) -> Param:
    if not isinstance(raw, dict):
        raise DescriptionError(f"{where}: each parameter must be an inline table")
    name = raw.get("name")
    if not isinstance(name, str) or not IDENT.match(name):
        raise DescriptionError(f"{where}: parameter name {name!r} is not an identifier")
    pw = f"{where}: parameter {name}"
    unknown = set(raw) - PARAM_KEYS
    if unknown:
        raise DescriptionError(f"{pw}: unknown keys {sorted(unknown)}")
    location = raw.get("in")
    if location not in LOCATIONS:
        raise DescriptionError(f"{pw}: 'in' must be one of {list(LOCATIONS)}")
    wire = raw.get("wire", name)
    if not isinstance(wire, str) or not wire:
        raise DescriptionError(f"{pw}: wire must be a non-empty text")
    kind = _kind(pw, raw.get("kind"), records)
    required = raw.get("required", False)
    fmt = raw.get("format", "")
    sent = raw.get("sent", True)
    if not isinstance(required, bool) or not isinstance(sent, bool):
        raise DescriptionError(f"{pw}: required and sent must be booleans")
    if fmt not in ("", "multi", "csv"):
        raise DescriptionError(f"{pw}: format must be 'multi' or 'csv'")
    if location == "query" and kind.tag == "list":
        if not fmt:
            raise DescriptionError(f"{pw}: a list query parameter needs a format")
        if kind.item.tag != "scalar":
            raise DescriptionError(f"{pw}: a list query parameter holds scalars")
    elif fmt:
        raise DescriptionError(f"{pw}: only list query parameters take a format")
    if location == "query" and kind.tag not in ("scalar", "list"):
        raise DescriptionError(f"{pw}: a query parameter is a scalar or a list of scalars")
    if location == "path" and str(kind) not in ("string", "int32"):
        raise DescriptionError(f"{pw}: a path parameter is a string or an int32")
    if location == "header" and str(kind) != "string":
        raise DescriptionError(f"{pw}: a header parameter is a string")
    if not sent and location != "path":
        raise DescriptionError(f"{pw}: only a path parameter can be left unsent")
    return Param(name, wire, location, kind, required, fmt, sent)


def _check_params(where: str, op: Operation) -> None:
    names = [p.name for p in op.params]
    if len(set(names)) != len(names):
        raise DescriptionError(f"{where}: two parameters share a name")
    args = [p.arg for p in op.path_params()] + ["ctx"]
    if len(set(args)) != len(args):
        raise DescriptionError(f"{where}: two path parameters (or one and the context) share "
                               "a C++ name")
    setters = [p.setter for p in op.params if p.location != "path"]
    if "Execute" in setters:
        raise DescriptionError(f"{where}: a parameter's setter would be named Execute")
    if len([p for p in op.params if p.location == "body"]) > 1:
        raise DescriptionError(f"{where}: at most one body parameter")
    placeholders = PLACEHOLDER.findall(op.path)
    path_params = op.path_params()
    for p in path_params:
        if p.sent and p.wire not in placeholders:
            raise DescriptionError(f"{where}: path parameter {p.name} has no placeholder "
                                   f"{{{p.wire}}} (mark it sent = false if it is never sent)")
        if not p.sent and p.wire in placeholders:
            raise DescriptionError(f"{where}: path parameter {p.name} is marked unsent but the "
                                   "path has its placeholder")
    sent_wires = {p.wire for p in path_params if p.sent}
    for ph in placeholders:
        if ph not in sent_wires:
            raise DescriptionError(f"{where}: placeholder {{{ph}}} has no path parameter")
    if op.body() is None and op.consumes:
        raise DescriptionError(f"{where}: consumes media types but has no body")
    body = op.body()
    if body is not None and body.kind.tag not in ("record", "list", "map", "object"):
        raise DescriptionError(f"{where}: a body is a record, a list, a map or an object")


def validate(groups: list[Group]) -> None:
    """Checks what spans files: group names, and request record names in one namespace."""
    by_name: dict[str, Path] = {}
    requests: dict[str, str] = {}
    for g in groups:
        if g.name in by_name:
            raise DescriptionError(f"{g.path}: group {g.name} is also declared in "
                                   f"{by_name[g.name]}")
        by_name[g.name] = g.path
        for op in g.operations:
            if op.request in requests:
                raise DescriptionError(f"{g.path}: operation {op.name}: request record "
                                       f"{op.request} is also made by group {requests[op.request]}")
            requests[op.request] = g.name


# ---------------------------------------------------------------- C++ types

def value_type(kind: Kind) -> str:
    return kind.cpp_type()


def result_type(op: Operation) -> str:
    """What the executor returns."""
    if op.result is None:
        return "CallResult"
    return f"ApiResult<{result_value(op.result)}>"


def result_value(kind: Kind) -> str:
    """The result member: text and lists start empty, the rest absent."""
    if str(kind) == "string" or kind.tag == "list":
        return value_type(kind)
    return f"std::optional<{value_type(kind)}>"


def result_kind(op: Operation) -> str:
    if op.result is None:
        return "ResultKind::kNone"
    return "ResultKind::kText" if str(op.result) == "string" else "ResultKind::kJson"


def error_model(kind: Kind) -> str:
    if str(kind) == "string":
        return "TextErrorModel()"
    return f"JsonErrorModel<{value_type(kind)}>()"


def body_value(p: Param) -> str:
    """The RequestBody of the body parameter `p` (held as a std::optional)."""
    m = f"r.{p.member}"
    if p.kind.tag == "record":
        return f"RequestBody::Record({m})"
    if p.kind.tag == "list":
        return f"JsonBody(RequestBody::Kind::kList, {m})"
    return f"JsonBody(RequestBody::Kind::kMap, {m})"


def path_arg_type(p: Param) -> str:
    return "int32_t" if str(p.kind) == "int32" else "std::string"


def setter_arg(p: Param) -> str:
    return value_type(p.kind)


def describe_kind(kind: Kind | None) -> str:
    if kind is None:
        return "no result"
    text = str(kind)
    if text == "string":
        return "the body as text"
    if text == "object":
        return "a free-form JSON object"
    return text


# ---------------------------------------------------------------- output

def _builder_params(op: Operation) -> list[Param]:
    return op.path_params()


def _builder_signature(op: Operation) -> str:
    args = ["std::optional<Context> ctx"]
    args += [f"{path_arg_type(p)} {p.arg}" for p in _builder_params(op)]
    return ", ".join(args)


def _record_headers(g: Group, record_header: dict[str, str]) -> list[str]:
    names: set[str] = set()
    for op in g.operations:
        kinds = [p.kind for p in op.params] + [k for _, k in op.errors]
        if op.result is not None:
            kinds.append(op.result)
        for k in kinds:
            names |= k.records()
    return sorted({record_header[n] for n in names})


def _methods_in_name_order(g: Group) -> list[tuple[str, Operation, bool]]:
    """(method name, operation, is executor) in ascending byte order of the names."""
    items = []
    for op in g.operations:
        items.append((op.name, op, False))
        items.append((op.name + "Execute", op, True))
    return sorted(items, key=lambda t: t[0].encode())


def emit_group_header(g: Group, ns: str, record_header: dict[str, str], source: str) -> str:
    """api_<stem>.h; `record_header` maps a record name to the include path of its header."""
    lines = [
        f"// Generated by tools/sdkgen from {source}. Do not edit.",
        f"// The operation group {g.name}: its request records, its interface and",
        f"// {g.service}, which runs every operation through the client core.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "#include <map>",
        "#include <memory>",
        "#include <optional>",
        "#include <string>",
        "#include <vector>",
        "",
        "#include <nlohmann/json.hpp>",
        "",
        '#include "pkg/sdk/context.h"',
        '#include "pkg/sdk/operation_support.h"',
    ]
    for h in _record_headers(g, record_header):
        lines.append(f'#include "{h}"')
    lines += ["", f"namespace {ns} {{", "", f"class {g.name};", ""]
    for op in g.operations:
        lines += _emit_request_decl(g, op)
    lines += _emit_interface(g)
    lines += _emit_service_decl(g)
    lines += [f"}}  // namespace {ns}", ""]
    return "\n".join(lines)


def _emit_request_decl(g: Group, op: Operation) -> list[str]:
    r = op.request
    lines = [
        # One line; the line-width rule wraps it.
        f"/// The request of {op.name}: {op.method} {op.path}. Built by {g.name}::{op.name}; "
        "each setter returns a changed copy and leaves this record as it is.",
        f"class {r} {{",
        " public:",
    ]
    for p in op.params:
        if p.location == "path":
            continue
        need = "required" if p.required else "optional"
        where = {"query": f'query "{p.wire}"', "header": f'header "{p.wire}"',
                 "body": "the body"}[p.location]
        if p.format:
            where += f' ({p.format})'
        lines.append(f"  /// {p.name}: {where}, {p.kind}, {need}.")
        lines.append(f"  {r} {p.setter}({setter_arg(p)} value) const;")
    lines += [
        f"  /// Sends the request through {op.name}Execute of its group.",
        f"  {result_type(op)} Execute() const;",
        "",
        " private:",
        f"  friend class {g.service};",
        "  std::optional<Context> ctx_;",
        f"  std::shared_ptr<{g.name}> api_service_;",
    ]
    for p in op.params:
        if p.location == "path":
            init = " = 0" if str(p.kind) == "int32" else ""
            lines.append(f"  {path_arg_type(p)} {p.member}{init};")
        else:
            lines.append(f"  std::optional<{value_type(p.kind)}> {p.member};")
    lines += ["};", ""]
    return lines


def _emit_interface(g: Group) -> list[str]:
    lines = [
        f"/// The operations of {g.name}: per operation a builder that makes its request",
        "/// record and an executor that sends it, in ascending order of their names.",
        f"class {g.name} {{",
        " public:",
        f"  virtual ~{g.name}() = default;",
    ]
    for method, op, is_exec in _methods_in_name_order(g):
        if is_exec:
            lines.append(f"  /// Sends a request made by {op.name}: {describe_kind(op.result)}, the "
                         "response and the error.")
            lines.append(f"  virtual {result_type(op)} {method}(const {op.request}& r) = 0;")
        else:
            lines.append(f"  /// {op.method} {op.path}: a request with every parameter unset but "
                         "the path's.")
            lines.append(f"  virtual {op.request} {method}({_builder_signature(op)}) = 0;")
    lines += ["};", ""]
    return lines


def _emit_service_decl(g: Group) -> list[str]:
    s = g.service
    lines = [
        f"/// {g.name} over the client's shared service record.",
        f"class {s} final",
        f"    : public {g.name},",
        f"      public std::enable_shared_from_this<{s}> {{",
        " public:",
        "  /// A group over the shared service record of a client.",
        f"  static std::shared_ptr<{s}> New(std::shared_ptr<service> common);",
        "",
    ]
    for method, op, is_exec in _methods_in_name_order(g):
        if is_exec:
            lines.append(f"  {result_type(op)} {method}(const {op.request}& r) override;")
        else:
            lines.append(f"  {op.request} {method}({_builder_signature(op)}) override;")
    lines += [
        "",
        " private:",
        f"  explicit {s}(std::shared_ptr<service> common) : common_(std::move(common)) {{}}",
        "  std::shared_ptr<service> common_;",
        "};",
        "",
    ]
    return lines


def emit_group_source(g: Group, ns: str, prefix: str, source: str) -> str:
    """api_<stem>.cc; `prefix` is the include path of the operation headers' folder."""
    lines = [
        f"// Generated by tools/sdkgen from {source}. Do not edit.",
        f'#include "{operations_header(prefix, g.stem)}"',
        "",
        "#include <utility>",
        "",
        '#include "pkg/sdk/client_core.h"',
        '#include "pkg/sdk/operation_codecs.h"',
        '#include "pkg/sdk/parameters.h"',
        "",
        f"namespace {ns} {{",
        "",
        f"std::shared_ptr<{g.service}> {g.service}::New(std::shared_ptr<service> common) {{",
        f"  return std::shared_ptr<{g.service}>(new {g.service}(std::move(common)));",
        "}",
        "",
    ]
    for op in g.operations:
        lines += _emit_request_source(g, op)
        lines += _emit_builder(g, op)
        lines += _emit_executor(g, op)
    lines += [f"}}  // namespace {ns}", ""]
    return "\n".join(lines)


def _emit_request_source(g: Group, op: Operation) -> list[str]:
    r = op.request
    lines = [f"// ---- {op.name} ----", ""]
    for p in op.params:
        if p.location == "path":
            continue
        lines += [
            f"{r} {r}::{p.setter}({setter_arg(p)} value) const {{",
            f"  {r} copy = *this;",
            f"  copy.{p.member} = std::move(value);",
            "  return copy;",
            "}",
            "",
        ]
    lines += [
        f"{result_type(op)} {r}::Execute() const {{",
        f"  return api_service_->{op.name}Execute(*this);",
        "}",
        "",
    ]
    return lines


def _emit_builder(g: Group, op: Operation) -> list[str]:
    lines = [
        f"{op.request} {g.service}::{op.name}({_builder_signature(op)}) {{",
        f"  {op.request} r;",
        "  r.ctx_ = std::move(ctx);",
        "  r.api_service_ = shared_from_this();",
    ]
    for p in _builder_params(op):
        value = p.arg if str(p.kind) == "int32" else f"std::move({p.arg})"
        lines.append(f"  r.{p.member} = {value};")
    lines += ["  return r;", "}", ""]
    return lines


def _emit_spec(g: Group, op: Operation) -> list[str]:
    def strings(values: list[str]) -> str:
        return "{" + ", ".join(cpp_string(v) for v in values) + "}"

    lines = [
        "  static const OperationSpec kSpec = [] {",
        "    OperationSpec s;",
        f"    s.operation_key = {cpp_string(g.service + '.' + op.name)};",
        f"    s.method = {cpp_string(op.method)};",
        f"    s.path = {cpp_string(op.path)};",
    ]
    if op.consumes:
        lines.append(f"    s.consumes = {strings(op.consumes)};")
    if op.produces:
        lines.append(f"    s.produces = {strings(op.produces)};")
    if op.security:
        lines.append("    s.security = {" + ", ".join(SCHEMES[x] for x in op.security) + "};")
    lines.append(f"    s.result = {result_kind(op)};")
    for status, kind in op.errors:
        if status == "default":
            lines.append(f"    s.default_error_model = {error_model(kind)};")
        else:
            lines.append(f"    s.error_models.emplace_back({int(status)}, {error_model(kind)});")
    lines += ["    return s;", "  }();"]
    return lines


def _emit_executor(g: Group, op: Operation) -> list[str]:
    lines = [f"{result_type(op)} {g.service}::{op.name}Execute(const {op.request}& r) {{"]
    lines += _emit_spec(g, op)
    lines += ["  CallValues call;", "  call.ctx = r.ctx_ ? &*r.ctx_ : nullptr;"]
    for p in op.path_params():
        if p.sent:
            lines.append(f"  call.path_params.emplace_back({cpp_string(p.wire)}, "
                         f"parameterValueToString(r.{p.member}, {cpp_string(p.name)}));")
    required = [p for p in op.params if p.required and p.location != "path"]
    for i, p in enumerate(required):
        keyword = "if" if i == 0 else "} else if"
        lines.append(f"  {keyword} (!r.{p.member}) {{")
        lines.append(f"    call.missing_required = {cpp_string(p.name)};")
    if required:
        lines.append("  }")
    for p in op.params:
        if p.location == "query":
            target = "call.query"
        elif p.location == "header":
            target = "call.headers"
        else:
            continue
        if p.format == "multi":
            lines += [
                f"  if (r.{p.member}) {{",
                f"    for (const auto& item : *r.{p.member}) {{",
                f"      parameterAddToHeaderOrQuery({target}, {cpp_string(p.wire)}, item, \"multi\");",
                "    }",
                "  }",
            ]
        else:
            lines += [
                f"  if (r.{p.member}) {{",
                f"    parameterAddToHeaderOrQuery({target}, {cpp_string(p.wire)}, *r.{p.member}, "
                f"{cpp_string(p.format)});",
                "  }",
            ]
    body = op.body()
    if body is not None:
        lines.append(f"  call.body = {body_value(body)};")
    if op.result is None:
        lines += ["  return common_->client->Execute(kSpec, call);", "}", ""]
        return lines
    lines += [
        f"  {result_type(op)} out;",
        "  CallResult done = common_->client->Execute(kSpec, call, DecodeInto(out.result));",
        "  out.response = std::move(done.response);",
        "  out.status = std::move(done.status);",
        "  return out;",
        "}",
        "",
    ]
    return lines


def emit_client_header(groups: list[Group], ns: str, prefix: str) -> str:
    """apis.h over `groups` in name order."""
    lines = [
        "// Generated by tools/sdkgen from api/operations. Do not edit.",
        "// The client of the platform's API: every operation group, and the client",
        "// with one member per group.",
        "#pragma once",
        "",
        "#include <memory>",
        "#include <string_view>",
        "#include <utility>",
        "#include <vector>",
        "",
        '#include "pkg/sdk/configuration.h"',
        '#include "pkg/sdk/operation_support.h"',
    ]
    for g in groups:
        lines.append(f'#include "{operations_header(prefix, g.stem)}"')
    lines += [
        "",
        f"namespace {ns} {{",
        "",
        "/// The platform API's client. Every group member refers to the one shared",
        "/// service record, so all groups reach the same client core and configuration;",
        "/// request records keep what they need alive, so they may outlive the client.",
        "///",
        "///   sdk::APIClient c = sdk::NewAPIClient(cfg);",
        "///   auto [deployments, response, status] = c.V1DeploymentApi->ListDeployments(ctx)",
        "///                                             .Name(\"web\").Execute();",
        "class APIClient {",
        " public:",
        "  /// The configuration every request of this client reads.",
        "  const std::shared_ptr<Configuration>& GetConfig() const { return cfg_; }",
        "",
        " private:",
        "  friend inline APIClient NewAPIClient(std::shared_ptr<Configuration> cfg);",
        "  std::shared_ptr<Configuration> cfg_;",
        "  std::shared_ptr<service> common_;",
        "",
        " public:",
    ]
    for g in groups:
        lines.append(f"  std::shared_ptr<::{ns}::{g.name}> {g.name};")
    lines += [
        "};",
        "",
        "/// A client over `cfg` (a fresh default configuration when null). When `cfg` has",
        "/// no HTTP client, the process-wide default one is stored into it. Sends nothing.",
        "inline APIClient NewAPIClient(std::shared_ptr<Configuration> cfg) {",
        "  auto core = std::make_shared<ApiClientCore>(std::move(cfg));",
        "  APIClient c;",
        "  c.cfg_ = core->GetConfig();",
        "  c.common_ = std::make_shared<service>(service{std::move(core)});",
    ]
    for g in groups:
        lines.append(f"  c.{g.name} = {g.service}::New(c.common_);")
    lines += [
        "  return c;",
        "}",
        "",
        "/// One operation group: its APIClient member and its operations in name order.",
        "struct OperationGroupInfo {",
        "  std::string_view member;",
        "  std::vector<std::string_view> operations;",
        "};",
        "",
        "/// Every operation group, in the order of the APIClient members.",
        "inline const std::vector<OperationGroupInfo>& OperationGroups() {",
        "  static const std::vector<OperationGroupInfo> groups = {",
    ]
    for g in groups:
        names = sorted((op.name for op in g.operations), key=lambda n: n.encode())
        lines.append(f"      {{{cpp_string(g.name)},")
        row = "       {"
        for i, n in enumerate(names):
            item = cpp_string(n) + (", " if i + 1 < len(names) else "}},")
            if len(row) + len(item.rstrip()) > WIDTH:
                lines.append(row.rstrip())
                row = "        "
            row += item
        lines.append(row)
    lines += ["  };", "  return groups;", "}", "", f"}}  // namespace {ns}", ""]
    return "\n".join(lines)
