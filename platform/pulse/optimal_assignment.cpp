#include "platform/pulse/optimal_assignment.h"

#include <algorithm>
#include <limits>

namespace micwho::platform::pulse {
namespace {

// The Hungarian method (Kuhn and Munkres, with Jonker and Volgenant's
// potentials) for the least total cost; on return, rowOf[c] is the row
// assigned to column c, and the potentials are an optimal dual:
// rowPotential[r] + columnPotential[c] <= cost[r][c], with equality on the
// assignment.
struct Assignment {
  std::vector<std::size_t> rowOf;
  std::vector<std::int64_t> rowPotential;
  std::vector<std::int64_t> columnPotential;
};

Assignment leastCost(const std::vector<std::vector<std::int64_t>>& cost) {
  const std::size_t n = cost.size();
  constexpr std::int64_t kInfinity = std::numeric_limits<std::int64_t>::max() / 4;
  // One-based, with row and column 0 as the method's free slot.
  std::vector<std::int64_t> u(n + 1, 0);
  std::vector<std::int64_t> v(n + 1, 0);
  std::vector<std::size_t> rowOf(n + 1, 0);
  std::vector<std::size_t> way(n + 1, 0);
  // Each row's least cost, then each column's least left over, make feasible
  // potentials, and the pairs they make tight a first partial assignment.
  // Where most rows have one clear best column, as most clients have one
  // connection, few rows are left for the search below, which costs a pass
  // over the columns for each column it visits.
  for (std::size_t row = 1; row <= n; ++row) {
    u[row] = *std::min_element(cost[row - 1].begin(), cost[row - 1].end());
  }
  for (std::size_t c = 1; c <= n; ++c) {
    v[c] = kInfinity;
    for (std::size_t row = 1; row <= n; ++row) v[c] = std::min(v[c], cost[row - 1][c - 1] - u[row]);
  }
  std::vector<bool> placed(n + 1, false);
  for (std::size_t row = 1; row <= n; ++row) {
    for (std::size_t c = 1; c <= n && !placed[row]; ++c) {
      if (rowOf[c] == 0 && cost[row - 1][c - 1] == u[row] + v[c]) {
        rowOf[c] = row;
        placed[row] = true;
      }
    }
  }
  for (std::size_t row = 1; row <= n; ++row) {
    if (placed[row]) continue;
    rowOf[0] = row;
    std::size_t column = 0;
    std::vector<std::int64_t> least(n + 1, kInfinity);
    std::vector<bool> used(n + 1, false);
    do {
      used[column] = true;
      const std::size_t current = rowOf[column];
      std::int64_t delta = kInfinity;
      std::size_t next = 0;
      for (std::size_t c = 1; c <= n; ++c) {
        if (used[c]) continue;
        const std::int64_t reduced = cost[current - 1][c - 1] - u[current] - v[c];
        if (reduced < least[c]) {
          least[c] = reduced;
          way[c] = column;
        }
        if (least[c] < delta) {
          delta = least[c];
          next = c;
        }
      }
      for (std::size_t c = 0; c <= n; ++c) {
        if (used[c]) {
          u[rowOf[c]] += delta;
          v[c] -= delta;
        } else {
          least[c] -= delta;
        }
      }
      column = next;
    } while (rowOf[column] != 0);
    do {
      const std::size_t previous = way[column];
      rowOf[column] = rowOf[previous];
      column = previous;
    } while (column != 0);
  }
  Assignment result;
  for (std::size_t c = 1; c <= n; ++c) result.rowOf.push_back(rowOf[c] - 1);
  result.rowPotential.assign(u.begin() + 1, u.end());
  result.columnPotential.assign(v.begin() + 1, v.end());
  return result;
}

// Strongly connected components (Tarjan), for a graph of at most a few
// hundred nodes.
class Components {
 public:
  explicit Components(const std::vector<std::vector<std::size_t>>& edges)
      : edges_(edges),
        index_(edges.size(), kUnvisited),
        low_(edges.size()),
        onStack_(edges.size(), false),
        component_(edges.size()) {
    for (std::size_t node = 0; node < edges.size(); ++node) {
      if (index_[node] == kUnvisited) visit(node);
    }
  }
  std::size_t of(std::size_t node) const { return component_[node]; }

 private:
  static constexpr std::size_t kUnvisited = std::numeric_limits<std::size_t>::max();

  void visit(std::size_t node) {
    index_[node] = low_[node] = counter_++;
    stack_.push_back(node);
    onStack_[node] = true;
    for (const std::size_t next : edges_[node]) {
      if (index_[next] == kUnvisited) {
        visit(next);
        low_[node] = std::min(low_[node], low_[next]);
      } else if (onStack_[next]) {
        low_[node] = std::min(low_[node], index_[next]);
      }
    }
    if (low_[node] != index_[node]) return;
    std::size_t member = 0;
    do {
      member = stack_.back();
      stack_.pop_back();
      onStack_[member] = false;
      component_[member] = components_;
    } while (member != node);
    ++components_;
  }

  const std::vector<std::vector<std::size_t>>& edges_;
  std::vector<std::size_t> index_;
  std::vector<std::size_t> low_;
  std::vector<bool> onStack_;
  std::vector<std::size_t> component_;
  std::vector<std::size_t> stack_;
  std::size_t counter_ = 0;
  std::size_t components_ = 0;
};

}  // namespace

// Every assignment of the greatest weight uses only tight pairs (complementary
// slackness), and every perfect assignment over tight pairs has that weight.
// A tight pair lies in one exactly when it is in the assignment found or on
// an alternating cycle with it: its row and column are then in one strongly
// connected component of the graph with rows -> tight columns and
// columns -> their assigned rows.
std::vector<std::vector<std::size_t>> optimalPartners(
    const std::vector<std::vector<std::int64_t>>& weights) {
  const std::size_t n = weights.size();
  std::vector<std::vector<std::int64_t>> cost(n, std::vector<std::int64_t>(n));
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < n; ++c) cost[r][c] = -weights[r][c];
  }
  const Assignment found = leastCost(cost);
  const auto tight = [&](std::size_t r, std::size_t c) {
    return found.rowPotential[r] + found.columnPotential[c] == cost[r][c];
  };
  // Nodes: rows 0..n-1, columns n..2n-1.
  std::vector<std::vector<std::size_t>> edges(2 * n);
  for (std::size_t c = 0; c < n; ++c) {
    edges[n + c].push_back(found.rowOf[c]);
    for (std::size_t r = 0; r < n; ++r) {
      if (r != found.rowOf[c] && tight(r, c)) edges[r].push_back(n + c);
    }
  }
  const Components components(edges);
  std::vector<std::vector<std::size_t>> partners(n);
  for (std::size_t c = 0; c < n; ++c) {
    for (std::size_t r = 0; r < n; ++r) {
      if (r == found.rowOf[c] || (tight(r, c) && components.of(r) == components.of(n + c))) {
        partners[r].push_back(c);
      }
    }
  }
  return partners;
}

}  // namespace micwho::platform::pulse
