// libpulse's answers built from fuzzed indices, flags and properties (any
// key, any value, as a client may set them) go through the same callbacks
// as a server's, and the capture rules run over what they copied. Whatever
// the properties say, a stream counts only for what the server enforces.
#include <fuzzer/FuzzedDataProvider.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/pulse/capture_rules.h"
#include "platform/pulse/server_state_read.h"

namespace {

using namespace micwho::platform::pulse;

using Proplist = std::unique_ptr<pa_proplist, decltype(&pa_proplist_free)>;

// Random strings of up to 16 bytes would hardly ever spell these keys, so properties() picks from
// this table about half the time.
constexpr const char* kKnownKeys[] = {PA_PROP_APPLICATION_NAME,
                                      PA_PROP_APPLICATION_ID,
                                      PA_PROP_APPLICATION_PROCESS_ID,
                                      PA_PROP_APPLICATION_PROCESS_BINARY,
                                      "pipewire.access.portal.app_id",
                                      "pipewire.sec.pid",
                                      "object.id",
                                      "core.daemon",
                                      "client.id",
                                      "node.link-group"};

// A few indices, so that streams, sinks, sources and clients meet.
std::uint32_t index(FuzzedDataProvider& input) {
  // PA_INVALID_INDEX is libpulse's way to say "none", and half the draws give it. The rest fall on
  // eight values, so with up to four items a list, references often hit a listed item and often
  // miss.
  return input.ConsumeBool() ? PA_INVALID_INDEX : input.ConsumeIntegralInRange<std::uint32_t>(0, 7);
}

// The caller owns the list and must keep it alive through the callback, because the info
// structures only borrow its raw pointer. A key drawn twice keeps its last accepted value.
Proplist properties(FuzzedDataProvider& input) {
  Proplist list(pa_proplist_new(), &pa_proplist_free);
  for (int count = input.ConsumeIntegralInRange(0, 4); count > 0; --count) {
    const std::string key =
        input.ConsumeBool()
            ? kKnownKeys[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kKnownKeys) - 1)]
            : input.ConsumeRandomLengthString(16);
    const std::string value = input.ConsumeRandomLengthString(32);
    if (input.ConsumeBool()) {
      // Takes C strings: the value ends at its first zero byte, and libpulse refuses text that is
      // not UTF-8. The result is ignored, so a refused property is simply absent.
      pa_proplist_sets(list.get(), key.c_str(), value.c_str());
    } else {  // raw bytes, as a client may send them
      // The size leaves out the string's terminator, so the stored value has no closing zero
      // unless the fuzzed bytes end in one.
      pa_proplist_set(list.get(), key.c_str(), value.data(), value.size());
    }
  }
  return list;
}

// A server lists each index once.
template <typename Items>
bool listed(const Items& items, std::uint32_t index) {
  return std::any_of(items.begin(), items.end(),
                     [&](const auto& item) { return item.index == index; });
}

// libpulse closes a list with a null item and a nonzero flag: positive for a complete list,
// negative for a failed request.
int endOfList(FuzzedDataProvider& input) { return input.ConsumeBool() ? 1 : -1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Once the bytes run out, the provider gives the low end of each range, so a short input leaves
  // the later lists empty.
  FuzzedDataProvider input(data, size);
  ServerState state;
  ServerStateRead read(state);

  const std::string serverName = input.ConsumeRandomLengthString(24);
  pa_server_info server{};
  server.server_name = serverName.c_str();
  // A null info is what libpulse passes when the request failed.
  ServerStateAnswers::onServerInfo(nullptr, input.ConsumeBool() ? &server : nullptr, &read);

  for (int count = input.ConsumeIntegralInRange(0, 4); count > 0; --count) {
    pa_source_info source{};
    source.index = index(input);
    source.monitor_of_sink = index(input);
    source.owner_module = index(input);
    // The check reads what earlier callbacks have already copied into state, so it must come
    // before this source is delivered.
    if (listed(state.sources, source.index)) continue;
    ServerStateAnswers::onSource(nullptr, &source, 0, &read);
  }
  ServerStateAnswers::onSource(nullptr, nullptr, endOfList(input), &read);

  for (int count = input.ConsumeIntegralInRange(0, 4); count > 0; --count) {
    // Declared before the sink that borrows it, and alive until the iteration ends, after the
    // callback has returned.
    const Proplist list = properties(input);
    pa_sink_info sink{};
    sink.index = index(input);
    sink.owner_module = index(input);
    sink.proplist = list.get();
    ServerStateAnswers::onSink(nullptr, &sink, 0, &read);
  }
  ServerStateAnswers::onSink(nullptr, nullptr, endOfList(input), &read);

  for (int count = input.ConsumeIntegralInRange(0, 4); count > 0; --count) {
    const Proplist list = properties(input);
    pa_source_output_info output{};
    output.index = index(input);
    output.client = index(input);
    output.owner_module = index(input);
    output.source = index(input);
    output.corked = input.ConsumeBool();
    // The range straddles the threshold of 500 tested below: 499 does not count as live, 500 does.
    output.sample_spec.rate = input.ConsumeIntegralInRange<std::uint32_t>(0, 1000);
    output.proplist = input.ConsumeBool() ? list.get() : nullptr;
    ServerStateAnswers::onSourceOutput(nullptr, &output, 0, &read);
  }
  ServerStateAnswers::onSourceOutput(nullptr, nullptr, endOfList(input), &read);

  for (int count = input.ConsumeIntegralInRange(0, 4); count > 0; --count) {
    const Proplist list = properties(input);
    pa_sink_input_info sinkInput{};
    sinkInput.index = index(input);
    sinkInput.client = index(input);
    sinkInput.owner_module = index(input);
    sinkInput.sink = index(input);
    sinkInput.corked = input.ConsumeBool();
    sinkInput.proplist = list.get();
    ServerStateAnswers::onSinkInput(nullptr, &sinkInput, 0, &read);
  }
  ServerStateAnswers::onSinkInput(nullptr, nullptr, endOfList(input), &read);

  // Clients come after the streams that name them, so a stream may point at a client that is never
  // listed.
  for (int count = input.ConsumeIntegralInRange(0, 4); count > 0; --count) {
    const Proplist list = properties(input);
    pa_client_info client{};
    client.index = index(input);
    client.proplist = input.ConsumeBool() ? list.get() : nullptr;
    if (listed(state.clients, client.index)) continue;
    ServerStateAnswers::onClient(nullptr, &client, 0, &read);
  }
  ServerStateAnswers::onClient(nullptr, nullptr, endOfList(input), &read);

  // Built only once all the lists are in, since it is made from the whole state.
  const CaptureRouting routing(state);
  const std::vector<Capture> captures = capturesByClient(state, routing);
  // The result runs parallel to state.clients, captures[i] being the verdict on clients[i]; the
  // loop below relies on equal sizes.
  if (captures.size() != state.clients.size()) std::abort();
  for (std::size_t i = 0; i < captures.size(); ++i) {
    const ClientState& client = state.clients[i];
    // The source is tested last here but before the microphone check dereferences it, which
    // therefore has to call this first.
    const auto enforcedLive = [](const SourceOutputState& o) {
      return !o.corked && o.rate >= 500 && o.source;
    };
    // A microphone: a source that is no monitor, and that no module's own
    // stream feeds (a remap source puts out what its stream records).
    const auto isMicrophone = [&](const SourceState& s) {
      // Each match first requires the source's own value to be present, since two absent values
      // would compare equal. For example, a source of module 3 is fed by a clientless stream of
      // module 3, but a source without a module is not fed by a stream without one.
      const auto feeds = [&](const SourceOutputState& o) {
        return !o.route.client && ((s.ownerModule && o.route.ownerModule == s.ownerModule) ||
                                   (s.linkGroup && o.route.linkGroup == s.linkGroup));
      };
      // Corked and low-rate feeding streams disqualify the source too; enforcedLive plays no part
      // here.
      return !s.monitorOfSink &&
             std::none_of(state.sourceOutputs.begin(), state.sourceOutputs.end(), feeds);
    };
    // A client's own uncorked, full-rate stream from a microphone counts.
    const bool recordsMicrophone =
        std::any_of(state.sourceOutputs.begin(), state.sourceOutputs.end(), [&](const auto& o) {
          return o.route.client == client.index && enforcedLive(o) &&
                 std::any_of(state.sources.begin(), state.sources.end(), [&](const auto& s) {
                   return s.index == *o.source && isMicrophone(s);
                 });
        });
    // This holds in one direction only: ownStream without a microphone stream found here is not a
    // failure, as the next check is looser.
    if (recordsMicrophone && captures[i] != Capture::ownStream) std::abort();
    // Nothing counts without a stream the server delivers to.
    if (captures[i] == Capture::ownStream &&
        std::none_of(state.sourceOutputs.begin(), state.sourceOutputs.end(), [&](const auto& o) {
          // Any source will do: an uncorked stream at rate 1000 from a monitor permits ownStream,
          // while the same stream at 499 does not.
          return o.route.client == client.index && enforcedLive(o);
        })) {
      std::abort();
    }
    // The virtualStream verdict is allowed only when the state says the server is PipeWire.
    if (captures[i] == Capture::virtualStream && !state.isPipeWire) std::abort();
  }
  return 0;
}
