"""The shared C++ output helpers: literals and the line-width rule."""
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import cpp  # noqa: E402


class CppStringTest(unittest.TestCase):
    def test_exact_bytes(self):
        self.assertEqual(cpp.cpp_string('a"b\\c\u00e9\n1?'), '"a\\"b\\\\c\\303\\251\\0121\\077"')


class FitTest(unittest.TestCase):
    def test_lines_fit_and_literals_stay_whole(self):
        key = 'x\\", y' * 12  # an escaped quote and ", " inside the literal
        cases = [
            f'  call.path_params.emplace_back("{key}", parameterValueToString(r.some_member_, "a"));',
            "std::pair<const std::map<std::string, std::vector<SomeLongRecordName>>*, bool> "
            "SomeLongRecordName::GetAdditionalThingsOk() const { return ::sdk::field::Ok(x_); }",
            "  /// " + "word " * 40,
            "        ::sdk::MakeField(r, &SomeRecordWithAVeryLongNameIndeed::some_member_with_a_long_"
            'name_, "some_member_with_a_long_name"),',
        ]
        for line in cases:
            with self.subTest(line=line[:40]):
                out = cpp.fit(line).split("\n")
                self.assertGreater(len(out), 1)
                for part in out:
                    self.assertLessEqual(len(part), cpp.WIDTH, part)
                if key in line:
                    self.assertTrue(any(f'"{key}"' in part for part in out), out)

    def test_one_line_body_gets_lines_of_its_own(self):
        line = ("int32_t SomeRecordWithAVeryLongNameIndeedAndMore::GetSomeFieldWithALongName() const "
                "{ return ::sdk::field::Value(x_); }")
        self.assertEqual(cpp.fit(line).split("\n"), [
            "int32_t SomeRecordWithAVeryLongNameIndeedAndMore::GetSomeFieldWithALongName() const {",
            "  return ::sdk::field::Value(x_);",
            "}",
        ])


if __name__ == "__main__":
    unittest.main()
