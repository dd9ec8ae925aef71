// A line fault for tests: the replies to the commands that match a glob
// are replaced by the given bytes (CR LF included, or not); the first
// matching glob decides.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sim/faults.h"

namespace pellin::testing {

class ShapedReplies final : public sim::LineFault {
 public:
  ShapedReplies(std::string pattern, std::string bytes)
      : rules_{{std::move(pattern), std::move(bytes)}} {}
  explicit ShapedReplies(std::vector<std::pair<std::string, std::string>> rules)
      : rules_(std::move(rules)) {}
  void BeforeCommand(sim::Exchange&) override {}
  void ShapeReply(sim::Exchange& exchange, std::string& bytes) override {
    for (const auto& [pattern, replacement] : rules_) {
      if (!sim::GlobMatches(pattern, exchange.command)) continue;
      bytes = replacement;
      return;
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> rules_;
};

}  // namespace pellin::testing
