#include "platform/pipewire/graph_rules.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace micwho::platform::pipewire {
namespace {

// What pipewire-pulse lists as a recording stream, with a source and a rate.
constexpr std::string_view kRecordingStream = "Stream/Input/Audio";

bool isSource(const GraphNode& node) {
  return node.mediaClass.starts_with("Audio/Source") || node.mediaClass == "Audio/Duplex";
}

bool isSink(const GraphNode& node) { return node.mediaClass.starts_with("Audio/Sink"); }

bool isInputStream(const GraphNode& node) { return node.mediaClass.starts_with("Stream/Input"); }

// The side of a filter or loopback that takes audio in.
bool takesAudioIn(const GraphNode& node) { return isSink(node) || isInputStream(node); }

class Reach {
 public:
  explicit Reach(const GraphState& graph) : graph_(graph) {
    for (const GraphNode& node : graph.nodes) {
      nodes_.emplace(node.id, &node);
      if (node.linkGroup) groups_[*node.linkGroup].push_back(&node);
    }
    for (const auto& [name, members] : groups_) {
      if (std::any_of(members.begin(), members.end(),
                      [](const GraphNode* node) { return isInputStream(*node); })) {
        for (const GraphNode* member : members) fedByGroup_.insert(member->id);
      }
    }
    for (const GraphPort& port : graph.ports) {
      ports_.emplace(port.id, &port);
      if (port.output) outputsOf_[port.node].push_back(&port);
    }
  }

  GraphReach run() {
    for (const GraphNode& node : graph_.nodes) {
      if (isCaptureNode(node)) carryAllOutputs(node.id);
    }
    // Each step only adds, so cycles end and the order of the lists does not
    // matter.
    for (bool changed = true; changed;) {
      changed = false;
      for (const GraphLink& link : graph_.links) {
        if (carrying_.count(link.outputPort) == 0) continue;
        const auto input = ports_.find(link.inputPort);
        if (input == ports_.end() || input->second->output) continue;
        if (reached_.insert(input->second->node).second) {
          changed = true;
          carryMonitors(input->second->node);
        }
      }
      for (const auto& [name, members] : groups_) {
        for (const GraphNode* member : members) {
          if (!takesAudioIn(*member) && groupCarriesInto(members, *member)) {
            changed |= carryAllOutputs(member->id);
          }
        }
      }
    }
    GraphReach reach;
    reach.nodes.assign(reached_.begin(), reached_.end());
    std::set<ObjectID> clients;
    for (const ObjectID id : reached_) {
      const auto node = nodes_.find(id);
      if (node == nodes_.end() || !node->second->client ||
          node->second->mediaClass == kRecordingStream) {
        continue;
      }
      clients.insert(*node->second->client);
    }
    reach.receivingClients.assign(clients.begin(), clients.end());
    return reach;
  }

 private:
  bool carryAllOutputs(ObjectID node) {
    return carry(node, [](const GraphPort&) { return true; });
  }
  bool carryMonitors(ObjectID node) {
    return carry(node, [](const GraphPort& port) { return port.monitor; });
  }

  template <typename Which>
  bool carry(ObjectID node, Which which) {
    bool changed = false;
    const auto outputs = outputsOf_.find(node);
    if (outputs == outputsOf_.end()) return false;
    for (const GraphPort* port : outputs->second) {
      if (which(*port)) changed |= carrying_.insert(port->id).second;
    }
    return changed;
  }

  // A source that no filter's recording stream feeds is a capture node of
  // its own; one that is (a remap or virtual source, echo cancellation's)
  // carries what that stream records.
  bool isCaptureNode(const GraphNode& node) const {
    return isSource(node) && fedByGroup_.count(node.id) == 0;
  }

  // What a filter or loopback puts out on one of its output sides: its
  // source, what its recording stream takes in; its playing stream, what is
  // played into its sink where it has one (echo cancellation plays the far
  // end, not the microphone), else what it records.
  bool groupCarriesInto(const std::vector<const GraphNode*>& members,
                        const GraphNode& output) const {
    const bool hasSink = std::any_of(members.begin(), members.end(),
                                     [](const GraphNode* node) { return isSink(*node); });
    const auto feeds = [&](const GraphNode* node) {
      if (isSource(output) || !hasSink) return isInputStream(*node);
      return isSink(*node);
    };
    return std::any_of(members.begin(), members.end(), [&](const GraphNode* node) {
      return feeds(node) && reached_.count(node->id) != 0;
    });
  }

  const GraphState& graph_;
  std::map<ObjectID, const GraphNode*> nodes_;
  std::map<ObjectID, const GraphPort*> ports_;
  std::map<ObjectID, std::vector<const GraphPort*>> outputsOf_;
  std::map<std::string, std::vector<const GraphNode*>> groups_;
  std::set<ObjectID> fedByGroup_;  // members of groups that record
  std::set<ObjectID> carrying_;
  std::set<ObjectID> reached_;
};

}  // namespace

GraphReach reachOf(const GraphState& graph) { return Reach(graph).run(); }

}  // namespace micwho::platform::pipewire
