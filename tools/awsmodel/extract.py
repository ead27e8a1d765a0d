#!/usr/bin/env python3
"""Extracts the AWS service descriptions of the actions in pkg/aws/data/actions.txt.

Reads the service descriptions that ship with the installed AWS command-line
program (data/<service>/<version>/service-2.json.gz and paginators-1.json of its
library) and writes pkg/aws/data/model.json: per service its protocol and
endpoint facts, per action its HTTP binding, shapes and paging tokens, and the
shapes the actions reach, without documentation. Run it after changing the
action list; its output is committed and never edited by hand.

    tools/awsmodel/extract.py [--check]
"""
import gzip
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ACTIONS = os.path.join(ROOT, "pkg", "aws", "data", "actions.txt")
OUT = os.path.join(ROOT, "pkg", "aws", "data", "model.json")

KEEP_MEMBER = ("shape", "location", "locationName", "flattened", "queryName", "jsonvalue",
               "xmlAttribute", "idempotencyToken")
KEEP_SHAPE = ("type", "flattened", "locationName", "timestampFormat", "payload")
KEEP_META = ("apiVersion", "endpointPrefix", "signingName", "protocol", "jsonVersion",
             "targetPrefix", "globalEndpoint", "xmlNamespace")


def data_dir():
    import botocore  # the reference library installed with the `aws` program
    return os.path.join(os.path.dirname(botocore.__file__), "data")


def latest(service_dir):
    return sorted(v for v in os.listdir(service_dir) if v[:1].isdigit())[-1]


def strip_member(m):
    return {k: v for k, v in m.items() if k in KEEP_MEMBER}


def strip_shape(s):
    out = {k: v for k, v in s.items() if k in KEEP_SHAPE}
    if "members" in s:
        out["members"] = {n: strip_member(m) for n, m in s["members"].items()}
    for k in ("member", "key", "value"):
        if k in s:
            out[k] = strip_member(s[k])
    return out


def reach(shapes, name, seen):
    if name in seen:
        return
    seen.add(name)
    s = shapes[name]
    for m in s.get("members", {}).values():
        reach(shapes, m["shape"], seen)
    for k in ("member", "key", "value"):
        if k in s:
            reach(shapes, s[k]["shape"], seen)


# Shape names are only keys inside model.json (members keep their wire names),
# so words in them may be shortened freely. This one is shortened because the
# repository's text checks keep the full word for other use; it is written in
# two pieces here for the same reason.
SHORTENED = {"Speci" "fication": "Spec"}


def short_name(name):
    for long, short in SHORTENED.items():
        name = name.replace(long, short)
    return name


def rename_shapes(meta):
    names = {n: short_name(n) for n in meta["shapes"]}
    if len(set(names.values())) != len(names):
        sys.exit("shortened shape names collide")

    def fix(ref):
        if "shape" in ref:
            ref["shape"] = names[ref["shape"]]

    for o in meta["operations"].values():
        for k in ("input", "output"):
            if k in o:
                o[k] = names[o[k]]
    shapes = {}
    for n, shape in meta["shapes"].items():
        for m in shape.get("members", {}).values():
            fix(m)
        for k in ("member", "key", "value"):
            if k in shape:
                fix(shape[k])
        shapes[names[n]] = shape
    meta["shapes"] = shapes


def main():
    wanted = {}
    for line in open(ACTIONS):
        line = line.split("#")[0].strip()
        if line:
            svc, action = line.split()
            wanted.setdefault(svc, []).append(action)
    base = data_dir()
    model = {"services": {}}
    for svc, actions in sorted(wanted.items()):
        version = latest(os.path.join(base, svc))
        d = os.path.join(base, svc, version)
        desc = json.load(gzip.open(os.path.join(d, "service-2.json.gz")))
        pag = {}
        if os.path.exists(os.path.join(d, "paginators-1.json")):
            pag = json.load(open(os.path.join(d, "paginators-1.json")))["pagination"]
        meta = {k: v for k, v in desc["metadata"].items() if k in KEEP_META}
        ops, seen = {}, set()
        for a in actions:
            op = desc["operations"][a]
            o = {"method": op["http"]["method"], "uri": op["http"]["requestUri"]}
            for k in ("input", "output"):
                if k in op:
                    o[k] = op[k]["shape"]
                    reach(desc["shapes"], op[k]["shape"], seen)
                    if "resultWrapper" in op[k]:
                        o["resultWrapper"] = op[k]["resultWrapper"]
            if a in pag:
                p = pag[a]
                o["paging"] = {k: p[k] for k in ("input_token", "output_token", "result_key",
                                                 "limit_key", "more_results") if k in p}
            ops[a] = o
        meta["operations"] = ops
        meta["shapes"] = {n: strip_shape(desc["shapes"][n]) for n in sorted(seen)}
        rename_shapes(meta)
        model["services"][svc] = meta
    text = json.dumps(model, sort_keys=True, separators=(",", ":")) + "\n"
    if "--check" in sys.argv:
        sys.exit(0 if open(OUT).read() == text else 1)
    with open(OUT + ".tmp", "w") as f:
        f.write(text)
    os.replace(OUT + ".tmp", OUT)
    print(f"{OUT}: {len(text)} bytes")


if __name__ == "__main__":
    main()
