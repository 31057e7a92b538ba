// kiv_report's command line in both modes: what each takes, the messages
// of what it refuses, and the options' long forms and abbreviations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace kiv::cli {
namespace {

// Calls the parser with an argument vector like the one main receives: program name first, null
// pointer last. The pointers lead into args and a string literal, so the parser must not write
// through them.
bool Parse(const std::vector<std::string> &args, Command &command, std::string &error) {
  std::vector<char *> argv{const_cast<char *>("kiv_report")};
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  // The closing null is not part of the count: for {"a.log"} the vector has three entries and argc
  // is 2.
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(argv.size()) - 1, argv.data(), command, error);
}

TEST(CommandLine, WhatEachModeRefuses) {
  struct Case {
    std::vector<std::string> args;
    const char *error;  // nullptr: good
  };
  // Messages give an option's full name even when it was abbreviated, as --form=csv shows. An
  // abbreviation must fit one option only: --s fits five and --st two, while --summ is clear.
  // Equal dates for --since and --until are accepted, but an --until one day earlier is refused.
  const Case cases[] = {
      {{"a.log"}, nullptr},
      {{"--summary", "a.log"}, nullptr},
      {{"--summary", "--by", "year", "a.log"}, "unknown period 'year' for --by (day, week or month)"},
      {{"--summary", "--format=xml", "a.log"},
       "unknown format 'xml' for --format (text, csv, json, html or prometheus)"},
      {{"--summary", "--frobnicate", "a.log"}, "unknown option '--frobnicate'"},
      {{"--summary", "-x", "a.log"}, "unknown option '-x'"},
      {{"--summary"}, "no LOG given"},
      {{}, "no LOGFILE given"},
      {{"a.log", "b.log"}, "only one LOGFILE may be given"},
      {{"--summary", "a.log", "--format"}, "--format needs text, csv, json, html or prometheus"},
      {{"a.log", "--style"}, "--style needs unix or windows"},
      {{"--style", "mac", "a.log"}, "unknown style 'mac' for --style (unix or windows)"},
      {{"--summary", "--since", "yesterday", "a.log"},
       "bad date 'yesterday' for --since (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS])"},
      {{"--summary", "--since", "2025-12-19", "--until", "2025-12-18", "a.log"}, "--since must be before --until"},
      {{"--summary", "--since", "2025-12-18", "--until", "2025-12-18", "a.log"}, nullptr},
      {{"--summary", "--status", "a.log"}, "--status does not go with --summary"},
      {{"--by", "day", "a.log"}, "--by goes with --summary"},
      {{"--form=csv", "a.log"}, "--format goes with --summary"},
      {{"--summary", "--license=", "a.log"}, "--license needs a FILE"},
      {{"--summary", "--max-periods", "0", "a.log"},
       "bad number '0' for --max-periods (a whole number of periods, 1 or more)"},
      {{"--summary", "--max-periods=-5", "a.log"},
       "bad number '-5' for --max-periods (a whole number of periods, 1 or more)"},
      {{"--summary", "--max-periods", "20000", "a.log"}, nullptr},
      {{"--max-periods", "9", "a.log"}, "--max-periods goes with --summary"},
      {{"--summary", "--output=", "a.log"}, "--output needs a FILE"},
      {{"--output", "x.txt", "a.log"}, "--output goes with --summary"},
      {{"--summary", "a.log", "--output"}, "--output needs a FILE"},
      {{"--status=1", "a.log"}, "--status takes no value"},
      {{"--summ=1", "a.log"}, "--summary takes no value"},
      {{"--s", "a.log"}, "option '--s' is ambiguous (--summary, --style, --status, --since, --software)"},
      {{"--summary", "--user=", "a.log"}, "--user needs a GLOB"},
      {{"--summary", "a.log", "--exclude-host"}, "--exclude-host needs a GLOB"},
      {{"--user", "alice", "a.log"}, "--user goes with --summary"},
      {{"--refusals", "a.log"}, "--refusals goes with --summary"},
      {{"--summary", "--groups=", "a.log"}, "--groups needs a FILE"},
      {{"--summary", "--format", "prometheus", "--by", "day", "a.log"}, "--by does not go with --format prometheus"},
      {{"--summary", "--refusals", "--format=prometheus", "a.log"}, "--refusals does not go with --format prometheus"},
      {{"--summary", "--format=prometheus", "--groups", "g.txt", "a.log"},
       "--groups does not go with --format prometheus"},
      {{"--summary", "--format=prometheus", "--user", "a*", "--license", "kiv.lic", "a.log"}, nullptr},
      {{"--st", "a.log"}, "option '--st' is ambiguous (--style, --status)"},
      // --help or --version before a fault wins; after it, the fault.
      {{"--help", "--bogus"}, nullptr},
      {{"--bogus", "--help"}, "unknown option '--bogus'"},
      {{"--summary", "--version"}, nullptr},
  };
  for (const Case &c : cases) {
    // A new Command and error for each case, so that nothing left by one can hide a fault in the
    // next.
    Command command;
    std::string error;
    const bool good = Parse(c.args, command, error);
    if (c.error == nullptr) {
      EXPECT_TRUE(good) << error;
    } else {
      // Prints the expected message when a bad command line is accepted, as error would say
      // nothing useful then.
      EXPECT_FALSE(good) << c.error;
      // The whole text is compared, so a change of wording in the parser has to be made in the
      // table as well.
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(CommandLine, OptionsAnywhereAbbreviatedAndOperandsInOrder) {
  // One Command serves all the parses below. The later checks therefore also show that a parse
  // drops the earlier results: summary goes back to false and the list of logs starts afresh.
  Command command;
  std::string error;
  // Options and operands are mixed on purpose. A lone "-" is an operand, and "--" ends the
  // options, so "--odd" after it is taken as a log name although it looks like an option.
  ASSERT_TRUE(Parse({"new.log", "--by=week", "--summ", "--form", "json", "--lic", "kiv.lic", "-", "--", "--odd"},
                    command, error))
      << error;
  EXPECT_TRUE(command.summary);
  EXPECT_EQ(command.options.by, summary::Period::kWeek);
  EXPECT_EQ(command.format, Format::kJson);
  EXPECT_EQ(command.license, "kiv.lic");
  EXPECT_EQ(command.logs, (std::vector<std::string>{"new.log", "-", "--odd"}));
  // Without --max-periods the limit is kMostPeriods; the next parse replaces it with 20000.
  EXPECT_EQ(command.max_periods, kMostPeriods);
  ASSERT_TRUE(Parse({"--summary", "--max=20000", "--out", "s.csv", "a.log"}, command, error)) << error;
  EXPECT_EQ(command.max_periods, 20000u);
  EXPECT_EQ(command.output, "s.csv");

  // Filters are kept in the order given, each option in its own list.
  ASSERT_TRUE(
      Parse({"--summary", "--user", "a*", "--exclude-user=bob", "--user=c?", "--host", "lab-*", "--exclude-software",
             "Mesh*", "--soft", "CAD*", "--exclude-h", "ws-1", "--groups", "g.txt", "--refusals", "a.log"},
            command, error))
      << error;
  // The two --user values are separated by --exclude-user=bob, yet they stay together and in
  // order, and bob goes to the list of exclusions.
  EXPECT_EQ(command.filters.users, (std::vector<std::string>{"a*", "c?"}));
  EXPECT_EQ(command.filters.not_users, std::vector<std::string>{"bob"});
  EXPECT_EQ(command.filters.hosts, std::vector<std::string>{"lab-*"});
  EXPECT_EQ(command.filters.not_hosts, std::vector<std::string>{"ws-1"});
  EXPECT_EQ(command.filters.software, std::vector<std::string>{"CAD*"});
  EXPECT_EQ(command.filters.not_software, std::vector<std::string>{"Mesh*"});
  EXPECT_EQ(command.groups, "g.txt");
  EXPECT_TRUE(command.options.list_refusals);

  // --sty and --stat are each one letter longer than the ambiguous --st, or more, and so name a
  // single option. The operand may also come before them.
  ASSERT_TRUE(Parse({"-", "--sty=windows", "--stat"}, command, error)) << error;
  EXPECT_FALSE(command.summary);
  EXPECT_EQ(command.style, Style::kWindows);
  EXPECT_TRUE(command.status);
  EXPECT_EQ(command.logs, std::vector<std::string>{"-"});

  // After "--" even a real option's name is an operand, so the mode stays off and the word becomes
  // the log.
  ASSERT_TRUE(Parse({"--", "--summary"}, command, error)) << error;
  EXPECT_FALSE(command.summary);
  EXPECT_EQ(command.logs, std::vector<std::string>{"--summary"});

  // Asking for help lifts the need for a LOG but does not stop the parse: --sum is still taken
  // when it follows --help, so summary is set in both orders.
  for (const auto &args : {std::vector<std::string>{"--summary", "-h"}, std::vector<std::string>{"--help", "--sum"}}) {
    ASSERT_TRUE(Parse(args, command, error)) << error;
    EXPECT_TRUE(command.help);
    EXPECT_TRUE(command.summary);
  }
}

}  // namespace
}  // namespace kiv::cli
