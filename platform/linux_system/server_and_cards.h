#pragma once

#include <optional>

#include "platform/capture_source.h"
#include "platform/change_events.h"
#include "platform/linux_system/answering_server.h"
#include "platform/posix/end_signals.h"
#include "platform/sound_cards/sound_cards.h"
#include "platform/sound_cards/sound_device_opens.h"

namespace micwho::platform::linux_system {

// Who captures, as the sound server reports it and as the sound cards show
// beside it: a program that records from a card directly (hw:, plughw:,
// dsnoop), while the server has let the card go or where none runs. Each
// process comes once; the server's own hold on a card is not a recording.
class ServerAndCards final : public CaptureSource, public ChangeEvents {
 public:
  ServerAndCards(AnsweringServer& server, EndSignals& end);

  // Where no server runs, the cards answer alone; where there are no cards
  // either, the server's failure stands, as does any failure of a server
  // that runs.
  std::vector<CapturingProcess> capturingProcesses() override;
  std::string_view serviceName() const override { return server_.serviceName(); }

  // The server's events, opens and closes of the capture nodes, and, while
  // a capture node is open, its substreams' states looked at now and then:
  // a program may stop and start again without closing it.
  bool hearsChanges() override;
  Wake waitForChange(double seconds) override;

 private:
  bool cardsChanged();
  bool statesWorthReading() const;
  Wake waitOnce(double seconds);

  AnsweringServer& server_;
  EndSignals& end_;
  SoundDeviceOpens opens_;
  bool serverAnswered_ = false;
  std::optional<SoundCards> cards_;  // as the last answer read them
  // The server's processes, while it holds a capture device open.
  std::vector<std::int32_t> servers_;
};

}  // namespace micwho::platform::linux_system
