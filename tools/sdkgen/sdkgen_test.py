"""Tests of the generator: validation messages and the shape of its output."""
import re
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import cpp  # noqa: E402
import sdkgen  # noqa: E402
from kinds import DescriptionError, parse_kind  # noqa: E402


class GeneratorTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = Path(self.tmp.name)
        (self.root / "records").mkdir()
        self.out = self.root / "out"

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        (self.root / "records" / name).write_text(textwrap.dedent(text))

    def generate(self):
        return sdkgen.generate_records(self.root / "records", self.out, "pkg/sdk/model", "sdk", self.root)

    def assertInvalid(self, files, *fragments):
        for name, text in files.items():
            self.write(name, text)
        with self.assertRaises(DescriptionError) as caught:
            self.generate()
        for fragment in fragments:
            self.assertIn(fragment, str(caught.exception))

    def test_validation_errors_name_file_and_record(self):
        cases = {
            "unknown kind": ({"a.toml": """
                [[record]]
                name = "A"
                properties = [{ field = "X", key = "x", kind = "list<strin" }]
                """}, "a.toml", "record A", "field X"),
            "unresolved record": ({"a.toml": """
                [[record]]
                name = "A"
                properties = [{ field = "X", key = "x", kind = "map<Missing>" }]
                """}, "record A", "'Missing'"),
            "duplicate record across files": ({"a.toml": """
                [[record]]
                name = "A"
                """, "b.toml": """
                [[record]]
                name = "A"
                """}, "b.toml", "duplicate record name", "a.toml"),
            "duplicate key": ({"a.toml": """
                [[record]]
                name = "A"
                properties = [{ field = "X", key = "x", kind = "string" },
                              { field = "Y", key = "x", kind = "int32" }]
                """}, "record A", "duplicate key 'x'"),
            "duplicate field": ({"a.toml": """
                [[record]]
                name = "A"
                properties = [{ field = "X", key = "x", kind = "string" },
                              { field = "X", key = "y", kind = "int32" }]
                """}, "record A", "duplicate field X"),
            "bad record identifier": ({"a.toml": """
                [[record]]
                name = "Bad-Name"
                """}, "record Bad-Name", "identifier"),
            "keyword as record name": ({"a.toml": """
                [[record]]
                name = "namespace"
                """}, "record namespace", "identifier"),
            "bad field identifier": ({"a.toml": """
                [[record]]
                name = "A"
                properties = [{ field = "9x", key = "x", kind = "string" }]
                """}, "record A", "'9x'"),
            "misspelt attribute": ({"a.toml": """
                [[record]]
                name = "A"
                properties = [{ field = "X", key = "x", kind = "string", requried = true }]
                """}, "record A", "requried"),
            "catch-all key": ({"a.toml": """
                [[record]]
                name = "A"
                properties = [{ field = "Extra", key = "additionalProperties", kind = "object" }]
                """}, "record A", "catch-all"),
            "accessor clash": ({"a.toml": """
                [[record]]
                name = "A"
                properties = [{ field = "AdditionalPropertiesX", key = "k", kind = "object" },
                              { field = "Json", key = "j", kind = "object" }]
                """}, ),
            "runtime type name": ({"a.toml": """
                [[record]]
                name = "Record"
                """}, "record Record", "runtime"),
            "not TOML": ({"a.toml": "[[record]\n"}, "a.toml", "not valid TOML"),
        }
        for label, (files, *fragments) in cases.items():
            with self.subTest(label):
                for f in (self.root / "records").iterdir():
                    f.unlink()
                if label == "accessor clash":
                    # Neither clashes: only Get/Set/Has/Ok names count.
                    for name, text in files.items():
                        self.write(name, text)
                    self.generate()
                    continue
                self.assertInvalid(files, *fragments)

    def test_empty_description_generates_umbrellas(self):
        written = {p.name for p in self.generate()}
        self.assertEqual(written, {"records_fwd.h", "models.h"})

    def test_output_sorted_by_key_bytes_and_members_safe(self):
        self.write("env.toml", """
            [[record]]
            name = "Environment"
            properties = [
              { field = "Namespace",   key = "namespace",   kind = "string" },
              { field = "Environment", key = "Environment", kind = "Environment" },
              { field = "Operator",    key = "operator",    kind = "string" },
              { field = "ID",          key = "ID",          kind = "int32", required = true },
              { field = "Odd",         key = "a\\"b\\\\c\\u00e9", kind = "string" },
              { field = "Nl",          key = "a\\nb", kind = "string" },
            ]
            """)
        self.generate()
        source = (self.out / "records_env.cc").read_text()
        header = (self.out / "records_env.h").read_text()
        keys = [re.search(r'MakeField\(r, &\w+::\w+, (".*")\),$', line).group(1)
                for line in source.splitlines() if "MakeField" in line]
        self.assertEqual(keys, ['"Environment"', '"ID"', '"a\\012b"', '"a\\"b\\\\c\\303\\251"',
                                '"namespace"', '"operator"'])
        self.assertIn('/// "a\\x0ab": string, optional.', header)
        self.assertIn("::sdk::Boxed<Environment> environment_;", header)
        self.assertIn("std::optional<std::string> namespace_;", header)
        self.assertIn("int32_t id_{};", header)
        self.assertNotIn("HasID", header)  # required: no presence test

    def test_unchanged_files_are_not_rewritten(self):
        self.write("a.toml", """
            [[record]]
            name = "A"
            properties = [{ field = "X", key = "x", kind = "string" }]
            """)
        self.generate()
        header = self.out / "records_a.h"
        before = header.stat().st_mtime_ns
        self.write("b.toml", """
            [[record]]
            name = "B"
            """)
        self.generate()
        self.assertEqual(header.stat().st_mtime_ns, before)
        self.assertIn('#include "pkg/sdk/model/records_b.h"', (self.out / "models.h").read_text())

    def test_cross_file_references_include_their_headers(self):
        self.write("a.toml", """
            [[record]]
            name = "A"
            properties = [{ field = "Bs", key = "bs", kind = "map<list<B>>" }]
            """)
        self.write("b.toml", """
            [[record]]
            name = "B"
            properties = [{ field = "A", key = "a", kind = "A" }]
            """)
        self.generate()
        self.assertIn('#include "pkg/sdk/model/records_b.h"', (self.out / "records_a.cc").read_text())
        self.assertIn('#include "pkg/sdk/model/records_a.h"', (self.out / "records_b.cc").read_text())
        self.assertNotIn("records_b.h", (self.out / "records_a.h").read_text())

    def test_kind_grammar(self):
        self.assertEqual(parse_kind("map<list<int32>>").cpp_type(),
                         "std::map<std::string, std::vector<int32_t>>")
        self.assertEqual(parse_kind("list<V1Pod>").records(), {"V1Pod"})
        for bad in ("list<>", "map<string", "list<a b>", 5, "vector<string>x"):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                parse_kind(bad)

    def test_snake_case_members(self):
        for name, member in [("IntVal", "int_val"), ("HostIP", "host_ip"), ("PodIPs", "pod_ips"),
                             ("ID", "id"), ("V1alpha1Thing", "v1alpha1_thing")]:
            self.assertEqual(cpp.snake(name), member)


if __name__ == "__main__":
    unittest.main()
