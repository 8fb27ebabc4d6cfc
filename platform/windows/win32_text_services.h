#pragma once

#include "platform/text_services.h"

namespace micwho::platform::windows {

// Comparisons by the user's locale as Windows' own shell makes them
// (CompareStringEx), normalization by NormalizeString; a path's last
// component after Windows' separators, `\` and `/`.
class Win32TextServices final : public TextServices {
 public:
  ComparisonResult localizedCaseInsensitiveCompare(std::string_view left,
                                                   std::string_view right) override;
  bool canonicallyEqual(std::string_view left, std::string_view right) override;
  std::string lastPathComponent(std::string_view path) override;
};

}  // namespace micwho::platform::windows
