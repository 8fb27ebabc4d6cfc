#include "platform/pulse/server_state_read.h"

#include <gtest/gtest.h>
#include <pulse/introspect.h>

namespace micwho::platform::pulse {
namespace {

// A list that the server refuses fails the whole read, whatever the other
// lists brought: a state without one of them would report too little.
TEST(ServerStateRead, AListTheServerRefusesFailsTheRead) {
  // libpulse's answer when the server refuses a list.
  constexpr int kRefused = -1;
  const struct {
    const char* list;
    void (*refuse)(ServerStateRead&);
  } cases[] = {
      {"server",
       [](ServerStateRead& read) { ServerStateAnswers::onServerInfo(nullptr, nullptr, &read); }},
      {"sources",
       [](ServerStateRead& read) {
         ServerStateAnswers::onSource(nullptr, nullptr, kRefused, &read);
       }},
      {"sinks",
       [](ServerStateRead& read) {
         ServerStateAnswers::onSink(nullptr, nullptr, kRefused, &read);
       }},
      {"recording streams",
       [](ServerStateRead& read) {
         ServerStateAnswers::onSourceOutput(nullptr, nullptr, kRefused, &read);
       }},
      {"playing streams",
       [](ServerStateRead& read) {
         ServerStateAnswers::onSinkInput(nullptr, nullptr, kRefused, &read);
       }},
      {"clients",
       [](ServerStateRead& read) {
         ServerStateAnswers::onClient(nullptr, nullptr, kRefused, &read);
       }},
  };
  for (const auto& c : cases) {
    ServerState state;
    ServerStateRead read(state);
    pa_source_info source{};
    source.index = 7;
    source.monitor_of_sink = PA_INVALID_INDEX;
    ServerStateAnswers::onSource(nullptr, &source, 0, &read);
    c.refuse(read);
    EXPECT_TRUE(read.failed()) << c.list;
    EXPECT_EQ(state.sources.size(), 1u) << c.list;
  }
  ServerState state;
  ServerStateRead read(state);
  ServerStateAnswers::onSource(nullptr, nullptr, 1, &read);
  ServerStateAnswers::onClient(nullptr, nullptr, 1, &read);
  EXPECT_FALSE(read.failed());
}

}  // namespace
}  // namespace micwho::platform::pulse
