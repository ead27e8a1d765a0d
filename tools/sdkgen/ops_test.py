"""The operations generator refuses descriptions the execute sequence cannot honour."""
from __future__ import annotations

import copy
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import ops  # noqa: E402
from kinds import DescriptionError  # noqa: E402

RECORDS = {"Body": None, "Out": None}

VALID = {
    "group": "V1ThingApi",
    "operation": [{
        "name": "GetThing",
        "method": "POST",
        "path": "/things/{thing_id}",
        "consumes": ["application/json"],
        "produces": ["application/json"],
        "security": ["JWTKeyAuth", "TessaryAdminSecretAuth"],
        "result": "Out",
        "errors": {"404": "Out", "default": "object"},
        "params": [
            {"name": "thingId", "wire": "thing_id", "in": "path", "kind": "string",
             "required": True},
            {"name": "tags", "in": "query", "kind": "list<string>", "format": "multi"},
            {"name": "body", "in": "body", "kind": "Body", "required": True},
        ],
    }],
}


def changed(edit):
    data = copy.deepcopy(VALID)
    edit(data["operation"][0])
    return data


def param(op, name):
    return next(p for p in op["params"] if p["name"] == name)


class LoadGroupTest(unittest.TestCase):
    def test_valid_description_loads(self):
        group = ops.load_group(Path("thing.toml"), copy.deepcopy(VALID), RECORDS)
        op = group.operations[0]
        self.assertEqual(group.service, "V1ThingApiService")
        self.assertEqual([e[0] for e in op.errors], ["404", "default"])

    def test_refuses_what_cannot_be_sent(self):
        cases = [
            ("placeholder without parameter",
             lambda op: op.update(path="/things/{thing_id}/{other}"), "placeholder {other}"),
            ("path parameter without placeholder",
             lambda op: op.update(path="/things"), "has no placeholder {thing_id}"),
            ("unsent parameter whose placeholder exists",
             lambda op: param(op, "thingId").update(sent=False), "marked unsent"),
            ("unsent query parameter",
             lambda op: param(op, "tags").update(sent=False), "only a path parameter"),
            ("list query without format",
             lambda op: param(op, "tags").pop("format"), "needs a format"),
            ("format on a single value",
             lambda op: op["params"].append({"name": "n", "in": "query", "kind": "string",
                                             "format": "csv"}), "only list query"),
            ("unknown format",
             lambda op: param(op, "tags").update(format="pipes"), "'multi' or 'csv'"),
            ("two bodies",
             lambda op: op["params"].append({"name": "more", "in": "body", "kind": "Body"}),
             "at most one body"),
            ("media types without a body",
             lambda op: op["params"].pop(), "consumes media types but has no body"),
            ("schemes out of order",
             lambda op: op.update(security=["TessaryAdminSecretAuth", "JWTKeyAuth"]), "order"),
            ("unknown scheme", lambda op: op.update(security=["Basic"]), "unknown security"),
            ("unknown record", lambda op: op.update(result="Missing"), "unknown record Missing"),
            ("status below 300", lambda op: op.update(errors={"200": "Out"}), "error status"),
            ("record in a header",
             lambda op: op["params"].append({"name": "h", "in": "header", "kind": "Out"}),
             "header parameter is a string"),
            ("list path parameter",
             lambda op: param(op, "thingId").update(kind="list<string>"),
             "path parameter is a string or an int32"),
            ("setter named Execute",
             lambda op: op["params"].append({"name": "execute", "in": "query",
                                             "kind": "string"}), "Execute"),
            ("duplicate parameter",
             lambda op: op["params"].append({"name": "tags", "in": "header", "kind": "string"}),
             "share a name"),
            ("unknown key", lambda op: op.update(summary="x"), "unknown keys"),
            ("bad method", lambda op: op.update(method="FETCH"), "method"),
        ]
        for name, edit, fragment in cases:
            with self.subTest(name):
                with self.assertRaises(DescriptionError) as cm:
                    ops.load_group(Path("thing.toml"), changed(edit), RECORDS)
                self.assertIn(fragment, str(cm.exception))

    def test_members_named_like_record_members(self):
        group = ops.load_group(Path("thing.toml"), copy.deepcopy(VALID), RECORDS)
        header = ops.emit_group_header(group, "sdk", {"Body": "pkg/sdk/model/records_b.h",
                                                      "Out": "pkg/sdk/model/records_o.h"},
                                       "thing.toml")
        self.assertIn("  std::string thing_id_;", header)
        self.assertIn("  std::optional<std::vector<std::string>> tags_;", header)
        self.assertIn("  ApiGetThingRequest Tags(std::vector<std::string> value) const;", header)
        self.assertIn("GetThing(std::optional<Context> ctx, std::string thing_id)", header)
        source = ops.emit_group_source(group, "sdk", "pkg/sdk", "thing.toml")
        self.assertIn('parameterValueToString(r.thing_id_, "thingId")', source)

    def test_refuses_members_that_clash(self):
        cases = [
            ("member of the request record",
             lambda op: op["params"].append({"name": "ctx", "in": "query", "kind": "string"}),
             "taken by the request record"),
            ("path parameter named like the context",
             lambda op: op.update(path="/things/{thing_id}/{ctx}") or op["params"].append(
                 {"name": "ctx", "in": "path", "kind": "string", "required": True}),
             "share a C++ name"),
        ]
        for name, edit, fragment in cases:
            with self.subTest(name):
                with self.assertRaises(DescriptionError) as cm:
                    ops.load_group(Path("thing.toml"), changed(edit), RECORDS)
                self.assertIn(fragment, str(cm.exception))

    def test_refuses_a_group_declared_twice(self):
        a = ops.load_group(Path("a.toml"), copy.deepcopy(VALID), RECORDS)
        b = ops.load_group(Path("b.toml"), copy.deepcopy(VALID), RECORDS)
        with self.assertRaises(DescriptionError):
            ops.validate([a, b])


if __name__ == "__main__":
    unittest.main()
