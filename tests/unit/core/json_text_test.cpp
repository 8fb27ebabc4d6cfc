/*
 * Checks the JSON text of encodeReport and JsonWriter, both byte for byte and by parsing it back
 * with nlohmann::json. The table cases pair a Report with its exact bytes, and expectedValue
 * builds the same value without the writer, so the text is judged by something other than itself.
 * The later tests pin single properties, such as raw UTF-8, sorted keys and kept list order. The
 * last one sends 500 random reports through encoder and parser.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "app/report_line.h"
#include "report/json_writer.h"

namespace micwho {
namespace {

using nlohmann::json;

// An omitted argument gives an absent field, which differs from passing "": the absent one has no
// key in the text, the empty one is written as "bundleId":"".
ActiveInputProcess process(std::int32_t pid, std::string name,
                           std::optional<std::string> bundleId = std::nullopt,
                           std::optional<std::string> executable = std::nullopt) {
  return {pid, std::move(name), std::move(bundleId), std::move(executable)};
}

// What a reader of the line would see, parsed by an independent JSON parser.
json parsed(const std::string& text) { return json::parse(text); }

json expectedValue(const Report& report) {
  // Starts as an array because a default json is null, and a report without processes would then
  // not equal [].
  json processes = json::array();
  for (const auto& p : report.processes) {
    json object = {{"pid", p.pid}, {"appName", p.appName}};
    if (p.bundleId) object["bundleId"] = *p.bundleId;
    if (p.executable) object["executable"] = *p.executable;
    processes.push_back(object);
  }
  return {{"micActive", report.micActive}, {"processes", processes}};
}

struct TextCase {
  const char* what;
  Report report;
  std::string bytes;
};

// GoogleTest finds this by its signature; without it a failing case would be shown as a dump of
// the object's raw bytes.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.what; }

class JsonTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonTextTest, WritesExactBytesThatParseBackToTheSameValues) {
  const TextCase& c = GetParam();
  const std::string text = encodeReport(c.report);
  // Both checks are needed: "\/" and "/" parse to the same value, so only the bytes show a lost
  // escape or a changed key order, while the parse catches a mistyped expected string.
  EXPECT_EQ(text, c.bytes);
  EXPECT_EQ(parsed(text), expectedValue(c.report));
}

// Keys come out as appName, bundleId, executable, pid, whatever the order of the fields. The
// control-character case appends its NUL as a string of its own, since a plain literal would end
// there; 0x7F is expected raw because JSON demands escapes only for control characters below 0x20.
// The smallest pid is spelt -2147483647 - 1 as 2147483648 does not fit an int. Test names use the
// index because GoogleTest takes no spaces in them.
INSTANTIATE_TEST_SUITE_P(
    Reports, JsonTextTest,
    ::testing::Values(
        TextCase{"empty report, 34 bytes", {false, {}}, R"({"micActive":false,"processes":[]})"},
        TextCase{
            "two unknown processes",
            {true, {process(77, "Unknown"), process(78, "Unknown")}},
            R"({"micActive":true,"processes":[{"appName":"Unknown","pid":77},{"appName":"Unknown","pid":78}]})"},
        TextCase{
            "all four fields, slashes escaped",
            {true,
             {process(501, "zoom.us", "us.zoom.xos",
                      "/Applications/zoom.us.app/Contents/MacOS/zoom.us")}},
            R"({"micActive":true,"processes":[{"appName":"zoom.us","bundleId":"us.zoom.xos","executable":"\/Applications\/zoom.us.app\/Contents\/MacOS\/zoom.us","pid":501}]})"},
        TextCase{
            "executable without bundle id",
            {true, {process(9, "arecord", std::nullopt, "/usr/bin/arecord")}},
            R"({"micActive":true,"processes":[{"appName":"arecord","executable":"\/usr\/bin\/arecord","pid":9}]})"},
        TextCase{
            "present but empty optional texts",
            {true, {process(1, "", "", "")}},
            R"({"micActive":true,"processes":[{"appName":"","bundleId":"","executable":"","pid":1}]})"},
        TextCase{"quotes and backslashes",
                 {true, {process(2, "say \"hi\" \\ bye")}},
                 R"({"micActive":true,"processes":[{"appName":"say \"hi\" \\ bye","pid":2}]})"},
        TextCase{
            "control characters, short and long forms",
            {true, {process(3, std::string("\b\f\n\r\t\x01\x1f\x7f", 8) + std::string(1, '\0'))}},
            "{\"micActive\":true,\"processes\":[{\"appName\":"
            "\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\\u0000\",\"pid\":3}]}"},
        TextCase{
            "largest and smallest pids",
            {true, {process(2147483647, "a"), process(1, "b"), process(-2147483647 - 1, "c")}},
            R"({"micActive":true,"processes":[{"appName":"a","pid":2147483647},{"appName":"b","pid":1},{"appName":"c","pid":-2147483648}]})"},
        TextCase{"micActive true with an empty list is written as given",
                 {true, {}},
                 R"({"micActive":true,"processes":[]})"}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

TEST(JsonText, NonAsciiIsRawUtf8AndNeverRecomposed) {
  // The same visible word in two encodings: the accented letter as one code point, C3 A9, or a
  // plain e followed by the combining accent CC 81. Each must keep its own bytes; a normalising
  // step would turn one into the other.
  const std::string precomposed = encodeReport({true, {process(1, "Caf\xC3\xA9")}});
  EXPECT_NE(precomposed.find("\x22\x43\x61\x66\xC3\xA9\x22"), std::string::npos);
  const std::string decomposed = encodeReport({true, {process(1, "Cafe\xCC\x81")}});
  EXPECT_NE(decomposed.find("\"Cafe\xCC\x81\""), std::string::npos);
  EXPECT_EQ(precomposed.find("\\u"), std::string::npos);
}

TEST(JsonText, ThreeComponentPathHasEachSlashEscapedAndNothingElseChanged) {
  const std::string text = encodeReport({true, {process(5, "x", std::nullopt, "/a.b/c d/e")}});
  EXPECT_NE(text.find(R"("executable":"\/a.b\/c d\/e")"), std::string::npos);
}

TEST(JsonText, IsDeterministicAndOrderSensitive) {
  const Report ab{true, {process(1, "a"), process(2, "b")}};
  const Report ba{true, {process(2, "b"), process(1, "a")}};
  EXPECT_EQ(encodeReport(ab), encodeReport(ab));
  EXPECT_NE(encodeReport(ab), encodeReport(ba));
  const Report absent{true, {process(1, "a")}};
  const Report empty{true, {process(1, "a", "")}};
  EXPECT_NE(encodeReport(absent), encodeReport(empty));
}

// In each of the three objects the later key is written first (zeta before alpha, b before a, y
// before x), so output in call order fails at every level. Array elements must keep their place:
// the object stays ahead of -7.
TEST(JsonWriter, SortsKeysOfNestedObjectsWhateverTheWritingOrder) {
  JsonWriter writer;
  writer.beginObject();
  writer.key("zeta");
  writer.beginArray();
  writer.beginObject();
  writer.key("b");
  writer.integer(2);
  writer.key("a");
  writer.beginObject();
  writer.key("y");
  writer.boolean(false);
  writer.key("x");
  writer.string("/");
  writer.endObject();
  writer.endObject();
  writer.integer(-7);
  writer.endArray();
  writer.key("alpha");
  writer.boolean(true);
  writer.endObject();
  EXPECT_EQ(writer.take(), R"({"alpha":true,"zeta":[{"a":{"x":"\/","y":false},"b":2},-7]})");
}

// Random names and paths, with every character class the writer treats
// specially, must parse back to exactly what went in.
TEST(JsonText, RandomReportsRoundTripThroughAJsonParser) {
  // The fixed seed makes a failure repeat, but only within one build: distributions differ between
  // standard libraries, and the compiler picks the order in which the arguments of process() draw.
  std::mt19937 random(20261216);
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           "/",
                                           "\\",
                                           "\"",
                                           " ",
                                           "\n",
                                           "\t",
                                           std::string(1, '\0'),
                                           "\x01",
                                           "\x1f",
                                           "\x7f",
                                           "\xC3\xA9",
                                           "e\xCC\x81",
                                           "\xE2\x82\xAC",
                                           "\xF0\x9F\x8E\xA4",
                                           "\xEF\xBF\xBD",
                                           "u",
                                           "\\u0041",
                                           "{}",
                                           "[],:"};
  const auto randomText = [&] {
    std::string text;
    const int length = std::uniform_int_distribution<int>(0, 12)(random);
    for (int i = 0; i < length; ++i) {
      text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    }
    return text;
  };
  for (int round = 0; round < 500; ++round) {
    Report report{round % 2 == 0, {}};
    const int count = std::uniform_int_distribution<int>(0, 4)(random);
    for (int i = 0; i < count; ++i) {
      const auto maybe = [&]() -> std::optional<std::string> {
        if (random() % 3 == 0) return std::nullopt;
        return randomText();
      };
      report.processes.push_back(
          process(static_cast<std::int32_t>(random()), randomText(), maybe(), maybe()));
    }
    const std::string text = encodeReport(report);
    ASSERT_EQ(parsed(text), expectedValue(report)) << text;
    // The parser accepts line breaks and tabs between tokens, so it cannot catch them; a line
    // break there would split one report over two lines.
    ASSERT_EQ(text.find_first_of("\n\r\t"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace micwho
