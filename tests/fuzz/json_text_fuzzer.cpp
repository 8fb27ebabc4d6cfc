// Any bytes, repaired into text and written as JSON of any shape, must come
// back whole: the repair must agree with a decoder built only from the
// encoding of every scalar value, and the writer's text must be exactly what
// nlohmann-json writes for the same value, but for the "\/" micwho writes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "audio_scan/utf8_decoding.h"
#include "report/json_writer.h"

namespace {

using nlohmann::json;

std::string encoded(char32_t scalar) {
  std::string bytes;
  const auto add = [&](unsigned value) { bytes += static_cast<char>(value); };
  if (scalar < 0x80) {
    add(scalar);
  } else if (scalar < 0x800) {
    add(0xC0 | (scalar >> 6));
    add(0x80 | (scalar & 0x3F));
  } else if (scalar < 0x10000) {
    add(0xE0 | (scalar >> 12));
    add(0x80 | ((scalar >> 6) & 0x3F));
    add(0x80 | (scalar & 0x3F));
  } else {
    add(0xF0 | (scalar >> 18));
    add(0x80 | ((scalar >> 12) & 0x3F));
    add(0x80 | ((scalar >> 6) & 0x3F));
    add(0x80 | (scalar & 0x3F));
  }
  return bytes;
}

// Up to four bytes and their count as one number.
std::uint64_t keyOf(std::string_view bytes) {
  std::uint64_t key = bytes.size();
  for (const char byte : bytes) key = (key << 8) | static_cast<unsigned char>(byte);
  return key << (8 * (4 - bytes.size()));
}

struct Encodings {
  std::vector<std::uint64_t> whole;     // every scalar value's encoding
  std::vector<std::uint64_t> prefixes;  // every start of one, whole ones too
};

const Encodings& allEncodings() {
  static const Encodings encodings = [] {
    Encodings all;
    for (char32_t scalar = 0; scalar <= 0x10FFFF; ++scalar) {
      if (scalar >= 0xD800 && scalar <= 0xDFFF) continue;
      const std::string bytes = encoded(scalar);
      all.whole.push_back(keyOf(bytes));
      for (std::size_t length = 1; length <= bytes.size(); ++length) {
        all.prefixes.push_back(keyOf(std::string_view(bytes).substr(0, length)));
      }
    }
    for (auto* keys : {&all.whole, &all.prefixes}) {
      std::sort(keys->begin(), keys->end());
      keys->erase(std::unique(keys->begin(), keys->end()), keys->end());
    }
    return all;
  }();
  return encodings;
}

bool startsSomeEncoding(std::string_view bytes) {
  return std::binary_search(allEncodings().prefixes.begin(), allEncodings().prefixes.end(),
                            keyOf(bytes));
}

bool isEncoding(std::string_view bytes) {
  return std::binary_search(allEncodings().whole.begin(), allEncodings().whole.end(), keyOf(bytes));
}

// Unicode's practice for U+FFFD: at each point take the longest run of bytes
// that starts some scalar's encoding; a whole encoding stays, anything less
// (at least one byte) becomes one U+FFFD.
std::string decodedIndependently(std::string_view bytes) {
  std::string text;
  while (!bytes.empty()) {
    std::size_t length = 0;
    while (length < std::min<std::size_t>(4, bytes.size()) &&
           startsSomeEncoding(bytes.substr(0, length + 1))) {
      ++length;
    }
    if (length > 0 && isEncoding(bytes.substr(0, length))) {
      text.append(bytes.substr(0, length));
    } else {
      text.append("\xEF\xBF\xBD");
      length = std::max<std::size_t>(length, 1);
    }
    bytes.remove_prefix(length);
  }
  return text;
}

std::string repaired(FuzzedDataProvider& input) {
  const std::string bytes = input.ConsumeRandomLengthString(64);
  std::string text = micwho::decodeUTF8Replacing(bytes);
  if (text != decodedIndependently(bytes)) std::abort();
  return text;
}

// Writes one value of random shape with the writer and returns the same
// value as nlohmann-json holds it.
json writeValue(FuzzedDataProvider& input, micwho::JsonWriter& writer, int depth) {
  switch (depth > 3 ? input.ConsumeIntegralInRange(0, 2) : input.ConsumeIntegralInRange(0, 4)) {
    case 0: {
      const std::string text = repaired(input);
      writer.string(text);
      return text;
    }
    case 1: {
      const auto number = input.ConsumeIntegral<std::int64_t>();
      writer.integer(number);
      return number;
    }
    case 2: {
      const bool truth = input.ConsumeBool();
      writer.boolean(truth);
      return truth;
    }
    case 3: {
      json array = json::array();
      writer.beginArray();
      for (int count = input.ConsumeIntegralInRange(0, 4); count > 0; --count) {
        array.push_back(writeValue(input, writer, depth + 1));
      }
      writer.endArray();
      return array;
    }
    default: {
      json object = json::object();
      writer.beginObject();
      for (int count = input.ConsumeIntegralInRange(0, 4); count > 0; --count) {
        const std::string name = repaired(input);
        if (object.contains(name)) continue;  // a report never repeats a key
        writer.key(name);
        object[name] = writeValue(input, writer, depth + 1);
      }
      writer.endObject();
      return object;
    }
  }
}

// Every "/" must come escaped: a raw one outside an escape is a fault.
bool hasRawSlash(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '/') {
      return true;
    }
  }
  return false;
}

// nlohmann-json leaves "/" as it is; micwho writes "\/".
std::string withPlainSlashes(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      if (text[i + 1] != '/') plain += '\\';
      plain += text[++i];
    } else {
      plain += text[i];
    }
  }
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  micwho::JsonWriter writer;
  const json expected = writeValue(input, writer, 0);
  const std::string text = writer.take();
  if (hasRawSlash(text)) std::abort();
  if (json::parse(text) != expected) std::abort();
  if (withPlainSlashes(text) != expected.dump()) std::abort();
  return 0;
}
