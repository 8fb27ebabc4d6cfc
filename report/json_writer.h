#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace micwho {

// Compact JSON with the keys of every object in ascending byte order, whatever
// order they were written in. Strings keep non-ASCII as raw UTF-8 and escape
// every "/" as "\/", so the same values always give the same bytes.
class JsonWriter {
 public:
  void beginObject();
  void key(std::string_view name);
  void endObject();

  void beginArray();
  void endArray();

  void string(std::string_view text);
  void integer(std::int64_t value);
  void boolean(bool value);

  std::string take() { return std::move(text_); }

 private:
  struct Member {
    std::string name;
    std::size_t valueStart;
  };
  struct Container {
    bool isObject;
    std::size_t start;
    std::vector<Member> members;
    bool empty = true;
  };

  void beforeValue();

  std::string text_;
  std::vector<Container> open_;
};

}  // namespace micwho
