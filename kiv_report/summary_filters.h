// Which uses a summary counts, and the groups it counts them in: shell
// globs (fnmatch) on the names of the software, the user and the machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "name_pool.h"
#include "summary_history.h"

namespace kiv::summary {

// Globs that keep uses (a name must match one of them, where any are
// given) and globs that drop them, for each of the three names.
struct NameFilters {
  std::vector<std::string> software, users, hosts;
  std::vector<std::string> not_software, not_users, not_hosts;

  bool Empty() const;
  // Whether a software of this name is counted, whoever uses it.
  bool KeepsSoftware(std::string_view name) const;
};

// Drops the uses and refused requests of `history` that `filters` do not
// keep; the times of the logs and of the server's runs stay.
void FilterHistory(History &history, const NameFilters &filters);

// A group file: lines "user GLOB = GROUP" and "host GLOB = GROUP", blank
// lines and "#" comments. A use is in the group of the first line that
// its user or its machine matches.
class GroupRules {
 public:
  // Reads the file at `path`; false with a message naming the file (and
  // FILE:LINE for a line that is not understood).
  bool Load(const std::string &path, std::string &error);
  // The same for a text, shown as `shown` in messages.
  bool Parse(std::string_view text, const std::string &shown, std::string &error);

  // The groups in the order the file first names them; a use that no line
  // takes is in a group of its own after them, named kNoGroup.
  const std::vector<std::string> &Groups() const { return groups_; }
  static constexpr const char *kNoGroup = "(no group)";
  uint32_t NoGroup() const { return static_cast<uint32_t>(groups_.size()); }

  struct Rule {
    bool host = false;  // a machine's glob, else a user's
    std::string glob;
    uint32_t group = 0;
  };
  const std::vector<Rule> &Rules() const { return rules_; }

 private:
  std::vector<std::string> groups_;
  std::vector<Rule> rules_;
};

// The group of each use by its names, each name matched against the rules
// once. Not shared between threads.
class GroupOf {
 public:
  GroupOf(const GroupRules &rules, const NamePool &names);
  uint32_t operator()(uint32_t user, uint32_t machine);

 private:
  // The first rule of its kind that a name matches, or the number of rules.
  uint32_t FirstRule(uint32_t name, bool host);

  const GroupRules &rules_;
  const NamePool &names_;
  std::vector<uint32_t> user_rule_, host_rule_;  // rule + 1 by name; 0: not yet matched
};

}  // namespace kiv::summary
