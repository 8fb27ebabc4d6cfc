#pragma once

#include <memory>

#include "platform/text_services.h"

struct UCollator;

namespace micwho::platform {

// Text services over ICU, under the locale of LC_ALL, LC_COLLATE or LANG.
class IcuTextServices final : public TextServices {
 public:
  IcuTextServices();
  ~IcuTextServices() override;

  ComparisonResult localizedCaseInsensitiveCompare(std::string_view left,
                                                   std::string_view right) override;
  bool canonicallyEqual(std::string_view left, std::string_view right) override;
  std::string lastPathComponent(std::string_view path) override;

 private:
  UCollator* collator();

  UCollator* collator_ = nullptr;
  bool collatorOpened_ = false;
};

}  // namespace micwho::platform
