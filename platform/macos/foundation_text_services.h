#pragma once

#include "platform/text_services.h"

namespace micwho::platform::macos {

// Foundation's own comparisons, each call in its own autorelease pool.
class FoundationTextServices final : public TextServices {
 public:
  ComparisonResult localizedCaseInsensitiveCompare(std::string_view left,
                                                   std::string_view right) override;
  bool canonicallyEqual(std::string_view left, std::string_view right) override;
  std::string lastPathComponent(std::string_view path) override;
};

}  // namespace micwho::platform::macos
