// Fuzzes the text forms of the shared string helpers, which read what
// platforms, files and other programs send: base64, Go's integer texts, Go's
// float texts, HTTP header lines, the log line splitter and the terminal
// filter. None may crash, hang or leak, and:
// - base64: bytes written read back, in both alphabets; a text read, written
//   again, reads as the same bytes; line ends anywhere in the standard form
//   change nothing; the URL-safe reader takes what the standard one takes
//   once the alphabet is swapped and the padding dropped; the standard
//   reader takes what Go's decoder (transcribed below) takes, gives the same
//   bytes, and refuses the rest at Go's offset;
// - integers: a value read, written back in any base and spelling the reader
//   takes (sign, base prefix, "_" between digits, letter case), reads as the
//   same value; signed and unsigned readers agree; a refusal has Go's text;
// - floats: every text form of every double and float reads back as the
//   same bits (NaN as NaN), with the fewest digits that do;
// - header lines: a field written back as "name: value" reads as itself;
//   names keep or lose their case only;
// - the line splitter and the terminal filter give the same result however
//   the input is fed (whole, in the chunks the input chooses, byte by byte);
//   the lines put together again are the input, and the filter leaves no
//   control character but the ones it keeps.
//
// The first byte chooses the reader; the rest is its input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/strutil/base64.h"
#include "pkg/strutil/go_float.h"
#include "pkg/strutil/go_int.h"
#include "pkg/strutil/http_header.h"
#include "pkg/strutil/line_splitter.h"
#include "pkg/strutil/quote.h"
#include "pkg/strutil/terminal_text.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The text cut where the input says: each chunk's length from its first
// byte (then dropped from the text), so that the fuzzer can move the cuts.
std::vector<std::string_view> Chunks(std::string_view text, std::string_view cuts) {
  std::vector<std::string_view> out;
  size_t at = 0;
  for (unsigned char c : cuts) {
    if (at >= text.size()) break;
    size_t n = c % 17;
    out.push_back(text.substr(at, n));
    at += n;
  }
  if (at < text.size()) out.push_back(text.substr(at));
  return out;
}

// Go's StdEncoding.DecodeString, one decodeQuantum after another: the bytes
// it gives (on a refusal, those before it) and its CorruptInputError.
struct GoBase64 {
  std::string bytes;
  std::optional<size_t> bad_at;
};

GoBase64 GoDecodeBase64(std::string_view src) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto line_end = [&](size_t i) { return src[i] == '\n' || src[i] == '\r'; };
  GoBase64 r;
  size_t si = 0;
  while (si < src.size() && !r.bad_at) {
    uint32_t dbuf[4] = {0, 0, 0, 0};
    int dlen = 4;
    for (int j = 0; j < 4; ++j) {
      if (si == src.size()) {
        if (j == 0) return r;
        r.bad_at = si - static_cast<size_t>(j);
        return r;
      }
      const char in = src[si++];
      if (const void* at = std::memchr(kAlphabet, in, 64)) {
        dbuf[j] = static_cast<uint32_t>(static_cast<const char*>(at) - kAlphabet);
        continue;
      }
      if (in == '\n' || in == '\r') {
        --j;
        continue;
      }
      if (in != '=' || j < 2) {
        r.bad_at = si - 1;
        return r;
      }
      if (j == 2) {
        while (si < src.size() && line_end(si)) ++si;
        if (si == src.size() || src[si] != '=') {
          r.bad_at = si == src.size() ? src.size() : si - 1;
          return r;
        }
        ++si;
      }
      while (si < src.size() && line_end(si)) ++si;
      if (si < src.size()) r.bad_at = si;  // after this quantum's bytes
      dlen = j;
      break;
    }
    const uint32_t val = dbuf[0] << 18 | dbuf[1] << 12 | dbuf[2] << 6 | dbuf[3];
    for (int k = 0; k + 1 < dlen; ++k) r.bytes += static_cast<char>((val >> (16 - 8 * k)) & 0xff);
  }
  return r;
}

void SameAsGo(std::string_view text, bool ok, const std::string& read, size_t bad_at) {
  const GoBase64 go = GoDecodeBase64(text);
  Check(ok == !go.bad_at && read == go.bytes && (ok || bad_at == *go.bad_at));
}

void Base64(FuzzedDataProvider& in) {
  std::string bytes = in.ConsumeRandomLengthString(4096);
  std::string text = in.ConsumeRemainingBytesAsString();
  std::string out;
  size_t bad_at = 0;
  Check(strutil::Base64Unescape(strutil::Base64Escape(bytes), &out, &bad_at) && out == bytes);
  Check(strutil::WebSafeBase64Unescape(strutil::WebSafeBase64Escape(bytes), &out) && out == bytes);

  std::string read;
  bool ok = strutil::Base64Unescape(text, &read, &bad_at);
  SameAsGo(text, ok, read, bad_at);
  if (ok) {
    Check(strutil::Base64Unescape(strutil::Base64Escape(read), &out, nullptr) && out == read);
  }
  // Line ends anywhere: skipped, so the outcome is the same, and a refusal
  // is still at Go's offset.
  std::string wrapped;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i % 7 == 3) wrapped += i % 2 ? "\r\n" : "\n";
    wrapped += text[i];
  }
  std::string read_wrapped;
  size_t bad_wrapped = 0;
  bool ok_wrapped = strutil::Base64Unescape(wrapped, &read_wrapped, &bad_wrapped);
  Check(ok_wrapped == ok && (!ok || read_wrapped == read));
  SameAsGo(wrapped, ok_wrapped, read_wrapped, bad_wrapped);

  // The URL-safe form of a text without the standard alphabet's own bytes,
  // padding or line ends, against the standard reader.
  if (text.find_first_of("+/=\r\n") == std::string::npos) {
    std::string standard = text;
    for (char& c : standard) {
      if (c == '-') c = '+';
      if (c == '_') c = '/';
    }
    standard.append((4 - standard.size() % 4) % 4, '=');
    std::string a, b;
    bool web = strutil::WebSafeBase64Unescape(text, &a);
    // The standard reader refuses one sextet and padding of two or three
    // "=": a length of 1 (mod 4), which the URL-safe one refuses too.
    bool std_ok = text.size() % 4 != 1 && strutil::Base64Unescape(standard, &b, nullptr);
    Check(web == std_ok && (!web || a == b));
  }
}

// `v` in `base` (2 to 36): its digits, letters in the case chosen.
std::string InBase(uint64_t v, int base, bool upper) {
  if (v == 0) return "0";
  std::string digits;
  while (v > 0) {
    int d = static_cast<int>(v % static_cast<uint64_t>(base));
    digits.insert(digits.begin(),
                  static_cast<char>(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10));
    v /= static_cast<uint64_t>(base);
  }
  return digits;
}

// `digits` with "_" put between digits where `where` has a bit set.
std::string WithUnderscores(const std::string& digits, uint64_t where) {
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && ((where >> (i % 64)) & 1)) out += '_';
    out += digits[i];
  }
  return out;
}

void Integers(FuzzedDataProvider& in) {
  const int base = in.ConsumeIntegralInRange<int>(-1, 37);
  const uint64_t spelling = in.ConsumeIntegral<uint64_t>();
  const std::string text = in.ConsumeRemainingBytesAsString();

  int64_t v = 0;
  std::string error;
  bool ok = strutil::ParseGoInt(text, base, &v, "ParseInt", &error);
  int64_t plain = 0;
  Check(strutil::ParseGoInt(text, base, &plain) == ok && (!ok || plain == v));
  if (base == 10) {
    int64_t atoi = 0;
    std::string atoi_error;
    bool atoi_ok = strutil::GoAtoi(text, &atoi, &atoi_error);
    Check(atoi_ok == ok && (ok ? atoi == v : atoi_error == "strconv.Atoi" + error.substr(16)));
  }
  if (!ok) {
    const std::string head = "strconv.ParseInt: parsing " + strutil::Quote(text) + ": ";
    Check(error == head + "invalid syntax" || error == head + "value out of range");
  }

  // The signed reader against the unsigned one: the same digits, the sign
  // apart, within int64.
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  uint64_t u = 0;
  bool u_ok = strutil::ParseGoUint(digits, base, &u);
  constexpr uint64_t kCutoff = uint64_t{1} << 63;
  bool fits = u_ok && (negative ? u <= kCutoff : u < kCutoff);
  Check(ok == fits);
  if (ok) Check(v == (negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u)));
  // A text the unsigned reader takes has no sign of its own.
  uint64_t whole = 0;
  if (strutil::ParseGoUint(text, base, &whole)) Check(!negative && text[0] != '+' && whole == u);

  if (!ok) return;
  // The value written again, in the base read, or with base 0 in a form
  // the spelling picks, reads back.
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  const bool upper = spelling & 1;
  std::string sign = v < 0 ? "-" : ((spelling >> 1) & 1) ? "+" : "";
  std::string back;
  if (base == 0) {
    switch ((spelling >> 2) % 5) {
      case 0:
        back = WithUnderscores(InBase(magnitude, 10, upper), spelling >> 8);
        break;
      case 1:
        back = (upper ? "0X" : "0x") + WithUnderscores(InBase(magnitude, 16, upper), spelling >> 8);
        break;
      case 2:
        back = (upper ? "0O" : "0o") + WithUnderscores(InBase(magnitude, 8, upper), spelling >> 8);
        break;
      case 3:
        back = (upper ? "0B" : "0b") + WithUnderscores(InBase(magnitude, 2, upper), spelling >> 8);
        break;
      default:
        back = "0" + InBase(magnitude, 8, upper);
        break;
    }
  } else {
    back = InBase(magnitude, base, upper);
  }
  int64_t again = 0;
  Check(strutil::ParseGoInt(sign + back, base, &again) && again == v);
}

template <class F>
bool SameBits(F a, F b) {
  return std::isnan(a) ? std::isnan(b) : std::memcmp(&a, &b, sizeof a) == 0;
}

// The significant digits of a number's text ("-1.250e+07": 125).
size_t SignificantDigits(std::string_view text) {
  std::string digits;
  for (char c : text.substr(0, text.find('e'))) {
    if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits.size();
}

// The text has the fewest digits that read back: rounded to one digit
// fewer, the value reads as another.
template <class F>
bool Shortest(const std::string& text, F x, F (*read)(const char*, char**)) {
  size_t n = SignificantDigits(text);
  if (n <= 1) return true;
  char shorter[64];
  std::snprintf(shorter, sizeof shorter, "%.*e", static_cast<int>(n) - 2, static_cast<double>(x));
  return !SameBits(read(shorter, nullptr), x);
}

void Floats(FuzzedDataProvider& in) {
  const double d = in.ConsumeFloatingPoint<double>();
  uint64_t bits = in.ConsumeIntegral<uint64_t>();
  double raw;
  std::memcpy(&raw, &bits, sizeof raw);
  uint32_t bits32 = in.ConsumeIntegral<uint32_t>();
  float raw32;
  std::memcpy(&raw32, &bits32, sizeof raw32);

  for (double x : {d, raw}) {
    Check(SameBits(std::strtod(strutil::GoFloatText(x).c_str(), nullptr), x));
    if (std::isfinite(x)) Check(Shortest(strutil::GoFloatText(x), x, std::strtod));
    Check(SameBits(std::strtod(strutil::GoFloatPlainText(x).c_str(), nullptr), x));
    if (std::isfinite(x)) {
      std::string json;
      strutil::AppendGoJsonFloat(json, x);
      // JSON's number grammar: no "+" or leading zeros before the digits.
      Check(json[0] != '+' && !(json.size() > 1 && json[0] == '0' && json[1] != '.'));
      Check(SameBits(std::strtod(json.c_str(), nullptr), x));
    }
  }
  for (float x : {static_cast<float>(d), raw32}) {
    Check(SameBits(std::strtof(strutil::GoFloat32Text(x).c_str(), nullptr), x));
    if (std::isfinite(x)) Check(Shortest(strutil::GoFloat32Text(x), x, std::strtof));
    if (std::isfinite(x)) {
      std::string json;
      strutil::AppendGoJsonFloat32(json, x);
      Check(SameBits(std::strtof(json.c_str(), nullptr), x));
    }
  }
}

void HeaderLines(FuzzedDataProvider& in) {
  std::string line = in.ConsumeRemainingBytesAsString();
  auto lower = strutil::ParseHeaderLine(line);
  auto as_sent = strutil::ParseHeaderLine(line, strutil::HeaderNameCase::kAsSent);
  Check(lower.has_value() == as_sent.has_value());
  Check(lower.has_value() == (line.find(':') != std::string::npos));
  if (!lower) return;
  Check(lower->name == strutil::AsciiLower(as_sent->name) && lower->value == as_sent->value);
  Check(strutil::EqualFold(lower->name, as_sent->name));
  // No blanks around the value; the field written back reads as itself.
  const std::string& value = lower->value;
  Check(value.empty() || (std::string_view(" \t\r\n").find(value.front()) == std::string::npos &&
                          std::string_view(" \t\r\n").find(value.back()) == std::string::npos));
  if (as_sent->name.find(':') == std::string::npos) {
    auto back = strutil::ParseHeaderLine(as_sent->name + ": " + value + "\r\n",
                                         strutil::HeaderNameCase::kAsSent);
    Check(back && back->name == as_sent->name && back->value == value);
  }
  // The answer's list: a status line starts it again, a field line adds one.
  std::vector<std::pair<std::string, std::string>> headers = {{"old", "1"}};
  strutil::TakeHeaderLine(line, headers);
  if (line.rfind("HTTP/", 0) == 0) {
    Check(headers.empty());
  } else {
    Check(headers.size() == 2 && headers[1].first == lower->name && headers[1].second == value);
  }
}

struct Piece {
  std::string text;
  bool ends_line;
  bool operator==(const Piece&) const = default;
};

// The pieces of `text` fed in `chunks`, the sink asking to stop after
// `stop_after` pieces (0: never).
std::vector<Piece> Split(const std::vector<std::string_view>& chunks, size_t max_piece,
                         size_t stop_after) {
  std::vector<Piece> pieces;
  strutil::LineSplitter lines(
      [&](std::string&& piece, bool ends_line) {
        pieces.push_back({std::move(piece), ends_line});
        return stop_after == 0 || pieces.size() < stop_after;
      },
      max_piece);
  for (std::string_view chunk : chunks) {
    if (!lines.Feed(chunk)) return pieces;
  }
  lines.Finish();
  return pieces;
}

void Lines(FuzzedDataProvider& in) {
  const size_t max_piece = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<size_t>(1, 24);
  const size_t stop_after = in.ConsumeIntegralInRange<size_t>(0, 8);
  const std::string cuts = in.ConsumeRandomLengthString(256);
  const std::string text = in.ConsumeRemainingBytesAsString();

  std::vector<Piece> whole = Split({text}, max_piece, 0);
  Check(Split(Chunks(text, cuts), max_piece, 0) == whole);
  std::vector<std::string_view> bytes;
  for (size_t i = 0; i < text.size(); ++i) bytes.push_back(std::string_view(text).substr(i, 1));
  Check(Split(bytes, max_piece, 0) == whole);

  // Put together again: each line as it came, without the "\r" before its
  // "\n" (or at the very end); pieces within their bound, none empty but a
  // whole empty line.
  std::string want;
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    std::string_view line =
        std::string_view(text).substr(start, nl == std::string::npos ? nl : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    want.append(line);
    want += '\n';
    start = nl == std::string::npos ? text.size() : nl + 1;
  }
  std::string got;
  bool line_start = true;
  for (const Piece& p : whole) {
    got += p.text;
    if (p.ends_line) got += '\n';
    if (max_piece > 0) Check(p.text.size() <= max_piece);
    Check(!p.text.empty() || (line_start && p.ends_line));
    line_start = p.ends_line;
  }
  Check(got == want);

  // Stopped early: the pieces up to the stop, however the input is fed.
  if (stop_after > 0 && stop_after <= whole.size()) {
    std::vector<Piece> first(whole.begin(), whole.begin() + static_cast<long>(stop_after));
    Check(Split({text}, max_piece, stop_after) == first);
    Check(Split(Chunks(text, cuts), max_piece, stop_after) == first);
  }
}

// `text` with each colour sequence (ESC "[" digits and ";" "m") as a blank:
// what stands on either side of one does not join.
std::string WithoutColours(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
      if (j < text.size() && text[j] == 'm') {
        out += ' ';
        i = j;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string Filter(const std::vector<std::string_view>& chunks,
                   strutil::TerminalText::Colours colours) {
  strutil::TerminalText filter(colours);
  std::string out;
  for (std::string_view chunk : chunks) out += filter.Feed(chunk);
  return out + filter.Finish();
}

void Terminal(FuzzedDataProvider& in) {
  const auto colours = in.ConsumeBool() ? strutil::TerminalText::kKeepColours
                                        : strutil::TerminalText::kReplaceColours;
  const std::string cuts = in.ConsumeRandomLengthString(256);
  const std::string text = in.ConsumeRemainingBytesAsString();

  const std::string whole = strutil::ForTerminal(text, colours);
  Check(Filter({text}, colours) == whole);
  Check(Filter(Chunks(text, cuts), colours) == whole);
  std::vector<std::string_view> bytes;
  for (size_t i = 0; i < text.size(); ++i) bytes.push_back(std::string_view(text).substr(i, 1));
  Check(Filter(bytes, colours) == whole);

  // Nothing left that a terminal acts on, but line ends, tabs and (kept)
  // colours; a text without any passes unchanged.
  Check(!strutil::HasControlCharacter(
      colours == strutil::TerminalText::kKeepColours ? WithoutColours(whole) : whole, "\n\t"));
  if (!strutil::HasControlCharacter(text, "\n\t")) Check(whole == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FuzzedDataProvider in(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      Base64(in);
      break;
    case 1:
      Integers(in);
      break;
    case 2:
      Floats(in);
      break;
    case 3:
      HeaderLines(in);
      break;
    case 4:
      Lines(in);
      break;
    default:
      Terminal(in);
      break;
  }
  return 0;
}
