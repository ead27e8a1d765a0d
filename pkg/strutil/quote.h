// Small text helpers shared by the packages: quoting for messages, YAML
// scalars and shell words, ASCII case (comparison and lower-casing),
// replacing, and cutting UTF-8 text between characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace strutil {

/// `s` between double quotes with `"` and `\` escaped, the control characters
/// that have a letter escape written as \a \b \f \n \r \t \v, and every other
/// control byte (and DEL) as \xNN. Other bytes pass unchanged. This is the
/// quoting that error messages of the tool and its frameworks show to users.
std::string Quote(std::string_view s);

/// Whether `a` and `b` are equal when ASCII letters are compared without regard to case
/// (header names, JSON keys matched the way the platform matches them).
bool EqualFold(std::string_view a, std::string_view b);

/// `s` with its ASCII letters in lower case; every other byte as it is.
std::string AsciiLower(std::string_view s);

/// Replaces each occurrence of `from` in `s` by `to`, left to right, never
/// looking inside a replacement; an empty `from` changes nothing.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to);

/// `s` as one single-quoted word for POSIX shells: a quote inside becomes
/// '\'' so that nothing in the text can end the quoting or expand.
std::string ShellSingleQuote(std::string_view s);

/// The longest start of `text` of at most `max` bytes that does not end
/// inside a UTF-8 character: the cut moves back over at most 3 bytes to the
/// start of a character that would not fit; bytes that are not UTF-8 are cut
/// where they fall.
std::string_view Utf8Prefix(std::string_view text, std::size_t max);

/// The length of the UTF-8 character at `s[i]` (1 to 4), or 0 when the bytes
/// there are not one: a stray continuation byte, a lead byte without its
/// continuations, an overlong form, a surrogate or a value past U+10FFFF.
/// Readers that go by characters take such a byte alone, as U+FFFD.
std::size_t Utf8CharLength(std::string_view s, std::size_t i);

/// Whether every byte of `s` belongs to a well-formed UTF-8 character.
bool IsUtf8(std::string_view s);

/// One UTF-8 character read from a text.
struct Utf8Char {
  char32_t code = 0;     ///< its code point; the byte itself when not `valid`
  std::size_t size = 1;  ///< its length in bytes (1 when not `valid`)
  bool valid = false;    ///< false for a byte that starts no well-formed character
};

/// The character that starts at `text[at]` (`at` < size): a byte that starts
/// no character by `Utf8CharLength` is not `valid`.
Utf8Char DecodeUtf8(std::string_view text, std::size_t at);

/// `s` as one word for POSIX shells, left bare when it is not empty and holds
/// only letters, digits and `_@%+=:,./-` (nothing a shell splits, expands or
/// globs), else as ShellSingleQuote writes it. For command lines a person reads.
std::string ShellWord(std::string_view s);

}  // namespace strutil
