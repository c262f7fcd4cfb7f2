// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korva_cli {

// One JSON object on one line, built member by member.
class JsonObject {
 public:
  JsonObject() = default;
  // Goes on after the members in `body` (what Body() gave).
  explicit JsonObject(std::string body) : text_(std::move(body)) {}

  void String(const char* key, const std::string& value);
  void Strings(const char* key, const std::vector<std::string>& values);
  void Integer(const char* key, std::int64_t value);
  void Integer(const char* key, std::uint64_t value);
  void Integer(const char* key, int value) { Integer(key, static_cast<std::int64_t>(value)); }
  void Number(const char* key, double value);
  void Bool(const char* key, bool value);
  void Null(const char* key);

  const std::string& Body() const { return text_; }
  // The object, braces and newline included.
  std::string Close() const { return "{" + text_ + "}\n"; }

 private:
  void Key(const char* key);
  std::string text_;
};

// A JSON string literal of `text`, quotes included. Bytes that are not
// well-formed UTF-8 become \udcXX (U+DC00 + the byte), so that any name
// gives valid JSON and its bytes can be had back.
std::string JsonQuoted(const std::string& text);

}  // namespace korva_cli
