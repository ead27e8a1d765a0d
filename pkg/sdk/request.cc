/*
 * Builds the bytes of a request body and the content type that goes with them. A RequestBody
 * carries either finished data or a producer, and setBody turns it into the final text, running
 * the producer that fits the content type. Forms take another path: MultipartWriter collects
 * fields and files in one buffer, with addFile loading files from disk. Its Close must come last,
 * since it writes the final boundary and gives the buffer away.
 */
#include "pkg/sdk/request.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "pkg/sdk/media.h"
#include "pkg/sdk/model/json_writer.h"

namespace sdk {

RequestBody RequestBody::Text(std::string text) {
  RequestBody b;
  b.kind = Kind::kText;
  b.data = std::move(text);
  return b;
}

RequestBody RequestBody::Bytes(std::string bytes) {
  RequestBody b;
  b.kind = Kind::kBytes;
  b.data = std::move(bytes);
  return b;
}

RequestBody RequestBody::Json(Kind kind, std::function<errors::Result<std::string>()> producer) {
  RequestBody b;
  b.kind = kind;
  // The producer is only stored here; it runs in setBody, which is where an encoding error
  // surfaces.
  b.json = std::move(producer);
  return b;
}

std::string EncodeJsonBody(std::string_view json) {
  std::string out;
  out.reserve(json.size() + 1);
  AppendCompactJson(out, json);
  // The line feed means the result is never empty, so an encoded JSON body always passes the
  // emptiness check in setBody.
  out += '\n';
  return out;
}

errors::Result<std::string> setBody(const RequestBody& body, std::string_view content_type) {
  std::string buf;
  switch (body.kind) {
    case RequestBody::Kind::kBytes:
    case RequestBody::Kind::kText:
      buf = body.data;
      break;
    default:
      // For these kinds the content type, not the kind, picks the encoder. A type that is neither
      // JSON nor XML, or a missing producer, leaves the buffer empty.
      if (IsJsonMediaType(content_type)) {
        if (body.json) {
          auto text = body.json();
          if (!text) return text.error();
          buf = EncodeJsonBody(*text);
        }
      } else if (IsXmlMediaType(content_type)) {
        if (body.xml) {
          auto text = body.xml();
          if (!text) return text.error();
          buf = *text;
        }
      }
  }
  // Empty text or bytes end up here too, so an empty body is reported as an error, not sent.
  if (buf.empty()) {
    return errors::Error("invalid body type " + std::string(content_type) + "\n");
  }
  return buf;
}

std::string detectContentType(const RequestBody& body) {
  switch (body.kind) {
    case RequestBody::Kind::kRecord:
    case RequestBody::Kind::kMap:
    case RequestBody::Kind::kList:
      return "application/json; charset=utf-8";
    case RequestBody::Kind::kText:
      return "text/plain; charset=utf-8";
    case RequestBody::Kind::kBytes:
      // Raw bytes have no declared type, so it is derived from their content.
      return DetectContentTypeOfBytes(body.data);
  }
  return "text/plain; charset=utf-8";
}

namespace {
std::string EscapeQuotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    // A quote would end the quoted name early: a"b is written as a\"b.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}
}  // namespace

MultipartWriter::MultipartWriter() {
  static const char kHex[] = "0123456789abcdef";
  std::random_device rd;
  for (int i = 0; i < 30; ++i) {
    // One random byte gives two hex digits, so 30 rounds make 60 characters, within the 70 that
    // multipart allows.
    unsigned v = rd() & 0xFF;
    boundary_ += kHex[v >> 4];
    boundary_ += kHex[v & 15];
  }
}

std::string MultipartWriter::FormDataContentType() const {
  return "multipart/form-data; boundary=" + boundary_;
}

void MultipartWriter::StartPart(const std::vector<std::pair<std::string, std::string>>& headers) {
  // The line break before a boundary belongs to the boundary, not to the part before it, so
  // contents keep their exact bytes. The first part has nothing to end.
  out_ += any_part_ ? "\r\n--" : "--";
  out_ += boundary_ + "\r\n";
  for (const auto& [k, v] : headers) out_ += k + ": " + v + "\r\n";
  // The blank line separates the headers from the content the caller appends next.
  out_ += "\r\n";
  any_part_ = true;
}

void MultipartWriter::WriteField(std::string_view name, std::string_view value) {
  StartPart({{"Content-Disposition", "form-data; name=\"" + EscapeQuotes(name) + "\""}});
  out_ += value;
}

void MultipartWriter::WriteFile(std::string_view field_name, std::string_view file_name,
                                std::string_view content) {
  StartPart({{"Content-Disposition", "form-data; name=\"" + EscapeQuotes(field_name) +
                                         "\"; filename=\"" + EscapeQuotes(file_name) + "\""},
             {"Content-Type", "application/octet-stream"}});
  out_ += content;
}

std::string MultipartWriter::Close() {
  out_ += "\r\n--" + boundary_ + "--\r\n";
  // Moves the buffer out, so the writer is spent after this call.
  return std::move(out_);
}

errors::Status addFile(MultipartWriter& writer, std::string_view field_name,
                       std::string_view path) {
  // Tidies the path by text alone: "a/./b/../c.txt" becomes "a/c.txt".
  std::filesystem::path cleaned = std::filesystem::path(path).lexically_normal();
  std::ifstream in(cleaned, std::ios::binary);
  if (!in) return errors::Error("open " + cleaned.string() + ": " + std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return errors::Error("read " + cleaned.string() + ": " + std::strerror(errno));
  std::string base = cleaned.filename().string();
  // A path ending in a slash has no file name, so "dir/" takes the name "dir" from its parent.
  if (base.empty()) base = cleaned.parent_path().filename().string();
  writer.WriteFile(field_name, base, content.str());
  return errors::Ok();
}

}  // namespace sdk
