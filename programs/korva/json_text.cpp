// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "json_text.h"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace korva_cli {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`
// (shortest form, no surrogates, nothing past U+10FFFF), or 0.
std::size_t Utf8Length(std::string_view text) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80;   // the second byte's range, which rules out
  unsigned char high = 0xBF;  // overlong forms, surrogates and past U+10FFFF
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (at(k) < 0x80 || at(k) > 0xBF) return 0;
  }
  return length;
}

void AppendEscape(std::string& out, unsigned code) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", code);
  out += escape;
}

}  // namespace

std::string JsonQuoted(const std::string& text) {
  std::string out = "\"";
  const std::string_view rest(text);
  for (std::size_t k = 0; k < rest.size();) {
    const char c = rest[k];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
      ++k;
    } else if (byte < 0x20) {
      AppendEscape(out, byte);
      ++k;
    } else if (const std::size_t n = Utf8Length(rest.substr(k)); n > 0) {
      out.append(rest.substr(k, n));
      k += n;
    } else {
      // A byte that is no part of well-formed UTF-8 (file names are bytes)
      // becomes the lone surrogate U+DC00 + byte, as Python's
      // "surrogateescape" does: valid JSON, and the bytes can be recovered,
      // since no UTF-8 text holds such a code point.
      AppendEscape(out, 0xDC00u + byte);
      ++k;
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
