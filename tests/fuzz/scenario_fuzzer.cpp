// Any scenario text is either refused with an exception or read; a scenario
// that reads gives a one-shot run whose standard output is one line of
// valid JSON, whatever the scripted audio system answers.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/micwho_run.h"
#include "tests/fake/fake_platform.h"
#include "tests/fake/scenario_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  micwho::testing::FakePlatform fake;
  try {
    micwho::testing::readScenario(std::string_view(reinterpret_cast<const char*>(data), size),
                                  fake.system);
  } catch (const std::exception&) {
    return 0;
  }
  const std::vector<std::string_view> arguments{"micwho"};
  micwho::runMicwho(fake.platform(), arguments);
  const std::vector<std::string> writes = fake.process.writesTo(1);
  if (writes.size() != 2 || writes[1] != "\n") std::abort();
  const auto report = nlohmann::json::parse(writes[0]);
  if (report.at("micActive") != !report.at("processes").empty()) std::abort();
  return 0;
}
