#pragma once

#include <memory>

#include "platform/icu/icu_library.h"
#include "platform/icu/libc_collation.h"
#include "platform/text_services.h"

namespace micwho::platform::icu {

// Text services over the system's ICU, found when first needed, under the
// locale of LC_ALL, LC_COLLATE or LANG. Where the system has no ICU, names
// are ordered by the C library's collation (LibcCollation), and only equal
// bytes are equal.
class IcuTextServices final : public TextServices {
 public:
  IcuTextServices();
  // Over this ICU; null: as on a system without one.
  explicit IcuTextServices(const IcuLibrary* icu);
  ~IcuTextServices() override;
  IcuTextServices(const IcuTextServices&) = delete;
  IcuTextServices& operator=(const IcuTextServices&) = delete;

  ComparisonResult localizedCaseInsensitiveCompare(std::string_view left,
                                                   std::string_view right) override;
  bool canonicallyEqual(std::string_view left, std::string_view right) override;
  std::string lastPathComponent(std::string_view path) override;

 private:
  const IcuLibrary* icu();
  icu_c::UCollator* collator();
  int compareWithoutIcu(std::string_view left, std::string_view right);

  const IcuLibrary* icu_ = nullptr;
  bool icuLooked_ = false;
  icu_c::UCollator* collator_ = nullptr;
  bool collatorOpened_ = false;
  std::unique_ptr<LibcCollation> libcCollation_;
};

}  // namespace micwho::platform::icu
