/*
 * Fills a scripted system from a scenario's JSON text, which comes from a string, a named file or
 * the file an environment variable names. Each entry of "scans" becomes one scan with its object
 * properties, applications and paths. Bad input throws, and only the loader for a program's main
 * turns that into a message and an exit. Scans are added as they are read, so an error midway
 * leaves the earlier ones in the system.
 */
#include "tests/fake/scenario_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/core_audio/audio_vocabulary.h"

namespace micwho::testing {
namespace {

using nlohmann::json;

std::uint32_t selectorOf(const std::string& code) {
  if (code.size() != 4) throw std::runtime_error("selector is not four characters: " + code);
  const char chars[5] = {code[0], code[1], code[2], code[3], '\0'};
  return platform::fourCharCode(chars);
}

// Scenario numbers are whole: a fraction, or one beyond 64 bits, is an error
// in the file rather than a value to convert.
std::int64_t integer(const json& value) {
  // The parser stores non-negative whole numbers as unsigned, so these are checked against the
  // signed maximum before the cast. One too large for 64 bits is parsed as floating point and
  // fails the whole-number test further down.
  if (value.is_number_unsigned()) {
    const std::uint64_t whole = value.get<std::uint64_t>();
    if (whole > static_cast<std::uint64_t>(INT64_MAX)) {
      throw std::runtime_error("number out of range: " + value.dump());
    }
    return static_cast<std::int64_t>(whole);
  }
  if (!value.is_number_integer()) throw std::runtime_error("not a whole number: " + value.dump());
  return value.get<std::int64_t>();
}

std::int64_t integerOr(const json& record, const char* key, std::int64_t fallback) {
  return record.contains(key) ? integer(record[key]) : fallback;
}

// Keeps the low 32 bits, so -1 becomes 4294967295.
std::uint32_t number(const json& value) { return static_cast<std::uint32_t>(integer(value)); }

// A number is one value, an array a list of values, an object says more.
PropertyScript propertyOf(const json& value) {
  PropertyScript script;
  // A fraction also takes this branch, and is then refused by integer().
  if (value.is_number()) {
    script.values = {number(value)};
  } else if (value.is_array()) {
    for (const json& item : value) script.values.push_back(number(item));
  } else {
    // A property written as an object counts as present with status 0 unless it says otherwise,
    // and a missing "values" gives an empty list.
    script.present = value.value("present", true);
    script.status = static_cast<OSStatus>(integerOr(value, "status", 0));
    script.sizeStatus = static_cast<OSStatus>(integerOr(value, "sizeStatus", 0));
    script.listenerStatus = static_cast<OSStatus>(integerOr(value, "listenerStatus", 0));
    if (value.contains("size")) script.size = number(value["size"]);
    const json values = value.value("values", json::array());
    for (const json& item : values) {
      script.values.push_back(number(item));
    }
  }
  return script;
}

std::optional<std::string> optionalText(const json& record, const char* key) {
  // Only a missing key means absent; a value that is not a string, null included, throws.
  if (!record.contains(key)) return std::nullopt;
  return record[key].get<std::string>();
}

}  // namespace

void loadScenario(const std::string& path, ScriptedSystem& system) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot open scenario " + path);
  // Stream buffer iterators take every character as it is, without skipping whitespace.
  readScenario(std::string(std::istreambuf_iterator<char>(file), {}), system);
}

void readScenario(std::string_view text, ScriptedSystem& system) {
  const json scenario = json::parse(text);
  for (const json& scanJSON : scenario.at("scans")) {
    ScanScript& scan = system.addScan();
    // The scan's own defaults stand when the file leaves these out.
    scan.after = scanJSON.value("after", scan.after);
    scan.spread = scanJSON.value("spread", scan.spread);
    // Named copies, because items() refers to the container it walks and a temporary would be gone
    // before the loop ran.
    const json objects = scanJSON.value("objects", json::object());
    const json applications = scanJSON.value("applications", json::object());
    const json paths = scanJSON.value("paths", json::object());
    for (const auto& [object, properties] : objects.items()) {
      for (const auto& [selector, value] : properties.items()) {
        // JSON keys are text, so object ids, and pids below, are parsed from decimal strings; one
        // that does not start with a number throws.
        scan.property(static_cast<AudioObjectID>(std::stoul(object)), selectorOf(selector),
                      propertyOf(value));
      }
    }
    for (const auto& [pid, record] : applications.items()) {
      scan.applications[std::stoi(pid)] = {optionalText(record, "localizedName"),
                                           optionalText(record, "bundleIdentifier"),
                                           optionalText(record, "executablePath")};
    }
    for (const auto& [pid, bytes] : paths.items()) {
      scan.paths[std::stoi(pid)] = bytes.get<std::string>();
    }
  }
}

void loadScenarioFromEnvironment(ScriptedSystem& system, const char* program) {
  try {
    const char* scenario = std::getenv("MICWHO_SCENARIO");
    // Checked first, because a std::string must not be made from a null pointer.
    if (scenario == nullptr) throw std::runtime_error("MICWHO_SCENARIO is not set");
    // The catch takes std::exception, so errors of the JSON library and of the number parsing end
    // the program the same way as those thrown here.
    loadScenario(scenario, system);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", program, error.what());
    std::exit(64);
  }
}

}  // namespace micwho::testing
