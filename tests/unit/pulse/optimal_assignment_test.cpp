#include "platform/pulse/optimal_assignment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace micwho::platform::pulse {
namespace {

using Table = std::vector<std::vector<std::int64_t>>;
using Partners = std::vector<std::vector<std::size_t>>;

// Every assignment tried: the greatest total, and each row's columns in the
// assignments that reach it.
Partners partnersByTrial(const Table& weights) {
  const std::size_t n = weights.size();
  std::vector<std::size_t> columnOf(n);
  std::iota(columnOf.begin(), columnOf.end(), 0);
  std::int64_t best = std::numeric_limits<std::int64_t>::min();
  std::vector<std::vector<bool>> used(n, std::vector<bool>(n, false));
  do {
    std::int64_t total = 0;
    for (std::size_t r = 0; r < n; ++r) total += weights[r][columnOf[r]];
    if (total > best) {
      best = total;
      used.assign(n, std::vector<bool>(n, false));
    }
    if (total == best) {
      for (std::size_t r = 0; r < n; ++r) used[r][columnOf[r]] = true;
    }
  } while (std::next_permutation(columnOf.begin(), columnOf.end()));
  Partners partners(n);
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < n; ++c) {
      if (used[r][c]) partners[r].push_back(c);
    }
  }
  return partners;
}

// Few distinct weights, so that ties (the ambiguous clients) are common;
// some tables shaped as the attribution makes them, where a row's one column
// stands out over a level that every connection shares.
TEST(OptimalAssignment, EveryOptimalPairingIsFoundAsByTryingEveryAssignment) {
  std::mt19937 random(20261217);
  for (int trial = 0; trial < 3000; ++trial) {
    const std::size_t n = 1 + random() % 7;
    const std::uint32_t levels = 1 + random() % 4;
    Table weights(n, std::vector<std::int64_t>(n));
    for (auto& row : weights) {
      for (auto& weight : row) weight = static_cast<std::int64_t>(random() % levels) * 1000;
    }
    if (trial % 3 == 0) {
      for (std::size_t r = 0; r < n; ++r) {
        if (random() % 2 == 0) weights[r][random() % n] += 100000;
      }
    }
    ASSERT_EQ(optimalPartners(weights), partnersByTrial(weights)) << "trial " << trial;
  }
}

// The attribution's table at desktop scale: each recorder's client fits its
// own connection, and the rest of the table is level.
TEST(OptimalAssignment, ALargeTableOfClearPairsPairsEachRowWithItsColumn) {
  constexpr std::size_t kClients = 150;
  const std::size_t n = 2 * kClients;
  Table weights(n, std::vector<std::int64_t>(n, 0));
  for (std::size_t r = 0; r < kClients; ++r) {
    for (std::size_t c = 0; c < kClients; ++c) weights[r][c] = 1000;
    weights[r][(r * 7) % kClients] += 5000;
  }
  const Partners partners = optimalPartners(weights);
  for (std::size_t r = 0; r < kClients; ++r) {
    EXPECT_EQ(partners[r], std::vector<std::size_t>{(r * 7) % kClients}) << "row " << r;
  }
}

}  // namespace
}  // namespace micwho::platform::pulse
