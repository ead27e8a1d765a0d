#!/usr/bin/env python3
"""Generates the client library's records and operations from the API description
into the build tree.

    sdkgen.py records --records api/records --out build/gen/pkg/sdk/model \
              --prefix pkg/sdk/model --namespace sdk
    sdkgen.py operations --records api/records --records-prefix pkg/sdk/model \
              --operations api/operations --out build/gen/pkg/sdk --prefix pkg/sdk \
              --namespace sdk

`records` writes records_<stem>.{h,cc} per records file, records_fwd.h and models.h;
`operations` checks the operations against the records and writes api_<stem>.{h,cc}
per operations file and apis.h. A file is written only when its text changed. Exit
status 1 with a message naming the file and the record or operation when the
description is invalid.
"""
from __future__ import annotations

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import ops  # noqa: E402
import records as rec  # noqa: E402
from cpp import display, fit, records_header  # noqa: E402
from kinds import DescriptionError  # noqa: E402


class Emitter:
    """Writes generated files under `out_dir`, each laid out to the line width and
    written only when its text changed."""

    def __init__(self, out_dir: Path):
        self.out_dir = out_dir
        self.written: list[Path] = []

    def __call__(self, relpath: str, text: str) -> None:
        text = fit(text)
        path = self.out_dir / relpath
        self.written.append(path)
        if path.exists() and path.read_text(encoding="utf-8") == text:
            return
        path.parent.mkdir(parents=True, exist_ok=True)
        tmp = path.with_name(path.name + ".tmp")
        tmp.write_text(text, encoding="utf-8")
        tmp.replace(path)


def _tomls(folder: Path | None) -> list[Path]:
    return sorted(folder.glob("*.toml")) if folder and folder.is_dir() else []


def load_records(records_dir: Path) -> tuple[list[rec.RecordFile], dict[str, rec.RecordDef]]:
    """Every records file, validated as a set, and the records by name."""
    files = [rec.load_file(p) for p in _tomls(records_dir)]
    return files, rec.validate(files)


def generate_records(records_dir: Path, out_dir: Path, prefix: str, namespace: str,
                     source_root: Path | None = None) -> list[Path]:
    """Validates the records and writes their C++; returns the files written or kept."""
    files, index = load_records(records_dir)
    file_of = {r.name: f.stem for f in files for r in f.records}
    owned = rec.owned_holders(files, namespace)
    emit = Emitter(out_dir)
    emit("records_fwd.h", rec.emit_fwd(files, namespace))
    emit("models.h", rec.emit_umbrella(files, prefix))
    for f in files:
        source = display(f.path, source_root)
        emit(f"records_{f.stem}.h", rec.emit_header(f, namespace, prefix, source,
                                                          owned.get(f.stem, [])))
        emit(f"records_{f.stem}.cc", rec.emit_source(f, namespace, prefix, source, index, file_of,
                                                           owned.get(f.stem, [])))
    return emit.written


def generate_operations(records_dir: Path, records_prefix: str, operations_dir: Path,
                        out_dir: Path, prefix: str, namespace: str,
                        source_root: Path | None = None) -> list[Path]:
    """Validates the operations against the records and writes their C++; returns the
    files written or kept."""
    files, index = load_records(records_dir)
    record_header = {r.name: records_header(records_prefix, f.stem)
                     for f in files for r in f.records}
    groups = [ops.load_file(p, index) for p in _tomls(operations_dir)]
    ops.validate(groups)
    groups.sort(key=lambda g: g.name.encode())
    emit = Emitter(out_dir)
    for g in groups:
        source = display(g.path, source_root)
        emit(f"api_{g.stem}.h", ops.emit_group_header(g, namespace, record_header, source))
        emit(f"api_{g.stem}.cc", ops.emit_group_source(g, namespace, prefix, source))
    emit("apis.h", ops.emit_client_header(groups, namespace, prefix))
    return emit.written


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = ap.add_subparsers(dest="what", required=True)
    for name in ("records", "operations"):
        p = sub.add_parser(name)
        p.add_argument("--records", type=Path, required=True, help="folder of records files")
        p.add_argument("--out", type=Path, required=True, help="output folder")
        p.add_argument("--prefix", required=True, help="include path of the output folder")
        p.add_argument("--namespace", default="sdk")
        p.add_argument("--source-root", type=Path, help="shown paths are relative to this folder")
        if name == "operations":
            p.add_argument("--records-prefix", required=True,
                           help="include path of the records' output folder")
            p.add_argument("--operations", type=Path, required=True,
                           help="folder of operations files")
    args = ap.parse_args(argv)
    root = args.source_root.resolve() if args.source_root else None
    try:
        if args.what == "records":
            generate_records(args.records, args.out, args.prefix, args.namespace, root)
        else:
            generate_operations(args.records, args.records_prefix, args.operations, args.out,
                                args.prefix, args.namespace, root)
    except DescriptionError as e:
        print(f"sdkgen: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
