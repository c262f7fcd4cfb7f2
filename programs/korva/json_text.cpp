#include "json_text.h"

#include <cmath>
#include <cstdio>

namespace korva_cli {

std::string JsonQuoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void JsonObject::Key(const char* key) {
  if (!text_.empty()) text_ += ", ";
  text_ += JsonQuoted(key);
  text_ += ": ";
}

void JsonObject::String(const char* key, const std::string& value) {
  Key(key);
  text_ += JsonQuoted(value);
}

void JsonObject::Strings(const char* key, const std::vector<std::string>& values) {
  Key(key);
  text_ += '[';
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k > 0) text_ += ", ";
    text_ += JsonQuoted(values[k]);
  }
  text_ += ']';
}

void JsonObject::Integer(const char* key, std::int64_t value) {
  Key(key);
  text_ += std::to_string(value);
}

void JsonObject::Integer(const char* key, std::uint64_t value) {
  Key(key);
  text_ += std::to_string(value);
}

void JsonObject::Number(const char* key, double value) {
  Key(key);
  char number[40];
  std::snprintf(number, sizeof number, "%.6g", std::isfinite(value) ? value : 0.0);
  text_ += number;
}

void JsonObject::Null(const char* key) {
  Key(key);
  text_ += "null";
}

void JsonObject::Bool(const char* key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
}

}  // namespace korva_cli
