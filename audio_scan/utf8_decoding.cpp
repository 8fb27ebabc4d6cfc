#include "audio_scan/utf8_decoding.h"

#include <cstddef>

namespace micwho {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct LeadByte {
  std::size_t length;  // 0: not a lead byte
  unsigned char secondLow;
  unsigned char secondHigh;
};

// The well-formed byte sequences of UTF-8 (Unicode, table 3-7): the lead byte
// fixes the length and the range of the second byte; later bytes are 80..BF.
LeadByte classify(unsigned char lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead < 0xC2) return {0, 0, 0};
  if (lead < 0xE0) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead < 0xF0) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead < 0xF4) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// The length of the well-formed sequence at the start of bytes, or, when it is
// ill formed, 0 and in subpart the length of its maximal subpart (at least 1).
std::size_t wellFormedLength(std::string_view bytes, std::size_t& subpart) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const LeadByte lead = classify(at(0));
  subpart = 1;
  if (lead.length == 0) return 0;
  for (std::size_t i = 1; i < lead.length; ++i) {
    const unsigned char low = i == 1 ? lead.secondLow : 0x80;
    const unsigned char high = i == 1 ? lead.secondHigh : 0xBF;
    if (i >= bytes.size() || at(i) < low || at(i) > high) return 0;
    subpart = i + 1;
  }
  return lead.length;
}

}  // namespace

// Well-formed runs are copied whole; most texts are one such run.
std::string decodeUTF8Replacing(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t runStart = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t subpart = 0;
    const std::size_t length = wellFormedLength(bytes.substr(at), subpart);
    if (length > 0) {
      at += length;
      continue;
    }
    text.append(bytes.substr(runStart, at - runStart));
    text.append(kReplacement);
    at += subpart;
    runStart = at;
  }
  text.append(bytes.substr(runStart));
  return text;
}

}  // namespace micwho
