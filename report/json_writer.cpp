/*
 * Builds JSON by appending to one buffer, with a stack of open containers for the nesting. Array
 * elements get their commas as they are written, while an object's values are appended bare, their
 * offsets noted by key, and put together when the object closes. Callers must match each begin
 * with its end, and call key right before each value of an object.
 */
#include "report/json_writer.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace micwho {
namespace {

void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative; as unsigned they stay clear of
    // the control character test below.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

void JsonWriter::beforeValue() {
  // An object's commas are added by endObject, and a top-level value has none.
  if (open_.empty() || open_.back().isObject) return;
  if (!open_.back().empty) text_ += ',';
  open_.back().empty = false;
}

void JsonWriter::beginObject() {
  beforeValue();
  open_.push_back({true, text_.size(), {}});
}

void JsonWriter::key(std::string_view name) {
  // The value's start is the buffer's present end, so nothing may be written between a key and its
  // value.
  open_.back().members.push_back({std::string(name), text_.size()});
}

// Members were written as bare values one after another; now that all keys are
// known, the object is rebuilt in key order in place of those values.
void JsonWriter::endObject() {
  Container object = std::move(open_.back());
  open_.pop_back();
  // A copy, because the views taken below must outlive the rewriting of text_.
  const std::string values = text_.substr(object.start);
  text_.resize(object.start);

  std::vector<std::pair<std::string_view, std::string_view>> members;
  members.reserve(object.members.size());
  for (std::size_t i = 0; i < object.members.size(); ++i) {
    // Offsets count from the start of the whole buffer, so the object's own start is taken off.
    // Writing b as 1 and then a as 2 leaves "12" with starts 0 and 1, which becomes {"a":2,"b":1}.
    const std::size_t begin = object.members[i].valueStart - object.start;
    const std::size_t end = i + 1 < object.members.size()
                                ? object.members[i + 1].valueStart - object.start
                                : values.size();
    members.emplace_back(object.members[i].name,
                         std::string_view(values).substr(begin, end - begin));
  }
  // A key written twice is kept twice, in the order written.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  text_ += '{';
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) text_ += ',';
    appendEscaped(text_, members[i].first);
    text_ += ':';
    text_ += members[i].second;
  }
  text_ += '}';
}

void JsonWriter::beginArray() {
  beforeValue();
  text_ += '[';
  open_.push_back({false, text_.size(), {}});
}

void JsonWriter::endArray() {
  open_.pop_back();
  text_ += ']';
}

void JsonWriter::string(std::string_view text) {
  beforeValue();
  appendEscaped(text_, text);
}

void JsonWriter::integer(std::int64_t value) {
  beforeValue();
  // The longest 64-bit value, the minimum with its sign, takes 20 characters, so to_chars cannot
  // run out of room.
  char digits[24];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  text_.append(digits, result.ptr);
}

void JsonWriter::boolean(bool value) {
  beforeValue();
  text_ += value ? "true" : "false";
}

}  // namespace micwho
