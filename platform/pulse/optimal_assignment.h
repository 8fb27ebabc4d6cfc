#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace micwho::platform::pulse {

// weights[r][c]: how well row r fits column c, for a square table. For each
// row, every column that row takes in some assignment (each row one column,
// each column one row) of the greatest total weight, ascending. Where the
// weights cannot tell two assignments apart, a row lists both columns: no
// order among rows or columns decides between them.
std::vector<std::vector<std::size_t>> optimalPartners(
    const std::vector<std::vector<std::int64_t>>& weights);

}  // namespace micwho::platform::pulse
