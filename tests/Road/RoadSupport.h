#pragma once

#include <optional>
#include <string>

namespace murmelode::test {

// Why the road tests are not in a loopback-only network namespace; none when they are.
const std::optional<std::string>& roadNetworkProblem();

}  // namespace murmelode::test
