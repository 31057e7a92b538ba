/*
 * Narrows a parsed history to the names a user asked for, and sorts uses into groups read from a
 * text file. Both halves match shell globs against names in a pool and remember each answer by
 * name index, so a name that recurs across many uses runs fnmatch over the globs once per role.
 * Those memories are sized when the filter or group lookup is built, so the pool must not grow
 * while one is in use. Group rules have to be loaded before a lookup is made over them.
 */
#include "summary_filters.h"

#include <fnmatch.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kiv::summary {
namespace {

// Whether `name` matches one of `globs`. A name is matched as text, up to
// a zero byte it may hold.
bool MatchesAny(const std::vector<std::string> &globs, std::string_view name) {
  if (globs.empty()) return false;
  const std::string text(name);
  return std::any_of(globs.begin(), globs.end(),
                     [&](const std::string &glob) { return fnmatch(glob.c_str(), text.c_str(), 0) == 0; });
}

// A drop glob beats a keep glob: with keep "cad*" and drop "cad-test", "cad1" stays, while
// "cad-test" and "sim" go.
bool Keeps(const std::vector<std::string> &keep, const std::vector<std::string> &drop, std::string_view name) {
  return (keep.empty() || MatchesAny(keep, name)) && !MatchesAny(drop, name);
}

// Whether each name is kept in one role, each name matched once.
class KeptNames {
 public:
  KeptNames(const std::vector<std::string> &keep, const std::vector<std::string> &drop, const NamePool &names)
      : keep_(keep), drop_(drop), names_(names), known_(names.Count(), 0) {}
  bool operator()(uint32_t name) {
    if (keep_.empty() && drop_.empty()) return true;
    uint8_t &known = known_[name];
    if (known == 0) known = Keeps(keep_, drop_, names_.Name(name)) ? 1 : 2;
    return known == 1;
  }

 private:
  const std::vector<std::string> &keep_, &drop_;
  const NamePool &names_;
  std::vector<uint8_t> known_;  // 0: not yet matched, 1: kept, 2: dropped
};

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool NameFilters::Empty() const {
  return software.empty() && users.empty() && hosts.empty() && not_software.empty() && not_users.empty() &&
         not_hosts.empty();
}

bool NameFilters::KeepsSoftware(std::string_view name) const { return Keeps(software, not_software, name); }

void FilterHistory(History &history, const NameFilters &filters) {
  if (filters.Empty()) return;
  // One memory per role, since the same pool index may be kept as a user and dropped as a host.
  KeptNames software(filters.software, filters.not_software, history.names);
  KeptNames users(filters.users, filters.not_users, history.names);
  KeptNames hosts(filters.hosts, filters.not_hosts, history.names);
  // Captures by reference, so the copies that remove_if makes still fill the same three memories.
  auto dropped = [&](const auto &item) {
    return !software(item.software) || !users(item.user) || !hosts(item.machine);
  };
  // remove_if leaves the survivors in their order, so denials sorted by time stay sorted.
  history.uses.erase(std::remove_if(history.uses.begin(), history.uses.end(), dropped), history.uses.end());
  history.denials.erase(std::remove_if(history.denials.begin(), history.denials.end(), dropped), history.denials.end());
}

bool GroupRules::Load(const std::string &path, std::string &error) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    error = "cannot read group file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[65536];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) text.append(buffer, got);
  // fread returns 0 both at the end and on an error; without this check a half-read file would
  // pass as a shorter one.
  if (std::ferror(file.get())) {
    error = "cannot read group file " + path + ": " + std::strerror(errno);
    return false;
  }
  return Parse(text, path, error);
}

// Replaces earlier rules. After a failure, the rules above the bad line remain.
bool GroupRules::Parse(std::string_view text, const std::string &shown, std::string &error) {
  groups_.clear();
  rules_.clear();
  size_t number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Counted before blank lines and comments are skipped, so messages give the file's real line
    // number.
    ++number;
    if (line.empty() || line.front() == '#') continue;
    auto fail = [&](const std::string &why) {
      error = shown + ":" + std::to_string(number) + ": " + why;
      return false;
    };
    const size_t word_end = line.find_first_of(" \t");
    const std::string_view kind = line.substr(0, word_end);
    if (kind != "user" && kind != "host") return fail("a line is 'user GLOB = GROUP' or 'host GLOB = GROUP'");
    const std::string_view rest = word_end == std::string_view::npos ? std::string_view() : line.substr(word_end);
    // The first '=' splits the line, so a glob cannot hold one but a group can: "user a* = x=y"
    // gives "a*" and "x=y".
    const size_t equals = rest.find('=');
    const std::string_view glob = Trim(rest.substr(0, equals));
    const std::string_view group =
        equals == std::string_view::npos ? std::string_view() : Trim(rest.substr(equals + 1));
    if (glob.empty() || group.empty()) {
      return fail("a line is 'user GLOB = GROUP' or 'host GLOB = GROUP'");
    }
    if (group == kNoGroup) return fail(std::string("the group ") + kNoGroup + " holds the uses that no line takes");
    const auto known = std::find(groups_.begin(), groups_.end(), group);
    // For a new group this is the size of the list, the very place it is appended to next; it is
    // taken first because appending may invalidate `known`.
    const uint32_t index = static_cast<uint32_t>(known - groups_.begin());
    if (known == groups_.end()) groups_.emplace_back(group);
    rules_.push_back({kind == "host", std::string(glob), index});
  }
  return true;
}

GroupOf::GroupOf(const GroupRules &rules, const NamePool &names)
    : rules_(rules), names_(names), user_rule_(names.Count(), 0), host_rule_(names.Count(), 0) {}

uint32_t GroupOf::FirstRule(uint32_t name, bool host) {
  uint32_t &known = (host ? host_rule_ : user_rule_)[name];
  if (known == 0) {
    const std::string text(names_.Name(name));
    const std::vector<GroupRules::Rule> &rules = rules_.Rules();
    uint32_t rule = 0;
    while (rule < rules.size() &&
           (rules[rule].host != host || fnmatch(rules[rule].glob.c_str(), text.c_str(), 0) != 0)) {
      ++rule;
    }
    known = rule + 1;
  }
  return known - 1;
}

// The lower index is the earlier line. With rule 0 "host pc* = Lab" and rule 1 "user ann = Staff",
// ann on pc1 gives min(1, 0) = 0, Lab; ann on another machine gives min(1, 2) = 1, Staff; when
// neither matches, 2 equals the rule count and means no group.
uint32_t GroupOf::operator()(uint32_t user, uint32_t machine) {
  const uint32_t rule = std::min(FirstRule(user, false), FirstRule(machine, true));
  return rule < rules_.Rules().size() ? rules_.Rules()[rule].group : rules_.NoGroup();
}

}  // namespace kiv::summary
