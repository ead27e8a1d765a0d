#!/usr/bin/env python3
"""Generates the client library's records (and, through ops.py, its operations)
from the API description into the build tree.

    sdkgen.py --records api/records --operations api/operations \
              --out build/gen/pkg/sdk --prefix pkg/sdk --namespace sdk

Writes records_<stem>.{h,cc} per records file, records_fwd.h and models.h, and
lets ops.py write api_<stem>.{h,cc} per operations file. A file is written only
when its text changed. Exit status 1 with a message naming the file and record
when the description is invalid.
"""
from __future__ import annotations

import argparse
import importlib.util
import sys
import tomllib
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import records as rec  # noqa: E402
from kinds import DescriptionError  # noqa: E402


class Emitter:
    """Writes generated files under `out_dir`, each only when its text changed."""

    def __init__(self, out_dir: Path):
        self.out_dir = out_dir
        self.written: list[Path] = []

    def __call__(self, relpath: str, text: str) -> None:
        path = self.out_dir / relpath
        self.written.append(path)
        if path.exists() and path.read_text(encoding="utf-8") == text:
            return
        path.parent.mkdir(parents=True, exist_ok=True)
        tmp = path.with_name(path.name + ".tmp")
        tmp.write_text(text, encoding="utf-8")
        tmp.replace(path)


def display(path: Path, root: Path | None) -> str:
    if root is not None:
        try:
            return str(path.resolve().relative_to(root))
        except ValueError:
            pass
    return str(path)


def load_records(records_dir: Path) -> list[rec.RecordFile]:
    files = sorted(records_dir.glob("*.toml")) if records_dir.is_dir() else []
    return [rec.load_file(p) for p in files]


def load_ops_module():
    path = HERE / "ops.py"
    if not path.exists():
        return None
    spec = importlib.util.spec_from_file_location("ops", path)
    module = importlib.util.module_from_spec(spec)
    sys.modules["ops"] = module
    spec.loader.exec_module(module)
    return module


def generate(records_dir: Path, operations_dir: Path | None, out_dir: Path, prefix: str,
             namespace: str, source_root: Path | None = None) -> list[Path]:
    """Validates the description and writes the C++; returns the files written or kept."""
    files = load_records(records_dir)
    index = rec.validate(files)
    file_of = {r.name: f.stem for f in files for r in f.records}
    emit = Emitter(out_dir)
    emit("records_fwd.h", rec.emit_fwd(files, namespace))
    emit("models.h", rec.emit_umbrella(files, prefix))
    for f in files:
        source = display(f.path, source_root)
        emit(f"records_{f.stem}.h", rec.emit_header(f, namespace, prefix, source))
        emit(f"records_{f.stem}.cc", rec.emit_source(f, namespace, prefix, source, index, file_of))
    op_paths = sorted(operations_dir.glob("*.toml")) if operations_dir and operations_dir.is_dir() else []
    if op_paths:
        ops = load_ops_module()
        if ops is not None:
            operations = []
            for p in op_paths:
                try:
                    operations.append((p, tomllib.loads(p.read_text(encoding="utf-8"))))
                except tomllib.TOMLDecodeError as e:
                    raise DescriptionError(f"{p}: not valid TOML: {e}") from e
            context = {
                "records": index,
                "record_header": {name: rec.header_name(prefix, stem) for name, stem in file_of.items()},
                "namespace": namespace,
                "prefix": prefix,
                "source_root": source_root,
            }
            ops.generate(operations, context, out_dir, emit)
            expected = {out_dir / "apis.h"}
            for p in op_paths:
                expected |= {out_dir / f"api_{p.stem}.h", out_dir / f"api_{p.stem}.cc"}
            missing = sorted(str(p) for p in expected - set(emit.written))
            if missing:
                raise DescriptionError(f"ops.py did not write {', '.join(missing)}")
    return emit.written


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--records", type=Path, required=True)
    ap.add_argument("--operations", type=Path)
    ap.add_argument("--out", type=Path, required=True)
    ap.add_argument("--prefix", default="pkg/sdk", help="include path of the output folder")
    ap.add_argument("--namespace", default="sdk")
    ap.add_argument("--source-root", type=Path, help="shown paths are relative to this folder")
    ap.add_argument("--stamp", type=Path, help="touched after a successful run")
    args = ap.parse_args(argv)
    try:
        generate(args.records, args.operations, args.out, args.prefix, args.namespace,
                 args.source_root.resolve() if args.source_root else None)
    except DescriptionError as e:
        print(f"sdkgen: {e}", file=sys.stderr)
        return 1
    if args.stamp:
        args.stamp.parent.mkdir(parents=True, exist_ok=True)
        args.stamp.touch()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
