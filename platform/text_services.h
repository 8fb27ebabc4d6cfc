#pragma once

#include <string>
#include <string_view>

namespace micwho::platform {

enum class ComparisonResult { ascending = -1, same = 0, descending = 1 };

// Text operations whose answers depend on Unicode data or the user's locale.
// Every text is UTF-8.
class TextServices {
 public:
  virtual ~TextServices() = default;

  // Case-insensitive, accent-sensitive, under the user's locale.
  virtual ComparisonResult localizedCaseInsensitiveCompare(std::string_view left,
                                                           std::string_view right) = 0;

  // Equal as Unicode strings under canonical equivalence.
  virtual bool canonicallyEqual(std::string_view left, std::string_view right) = 0;

  virtual std::string lastPathComponent(std::string_view path) = 0;
};

}  // namespace micwho::platform
