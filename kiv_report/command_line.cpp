/*
 * Turns the arguments into a Command or into a message saying what is wrong with them. One pass of
 * getopt_long stores flags, values and operands as they come and notes the mode-bound options in
 * `given`; rules between options are checked after the pass, so the arguments may stand in
 * whatever order. A request for help or the version ends in success even when a later argument is
 * wrong. The option table serves both getopt_long and the messages, which look names up in it.
 * getopt_long keeps its state in globals, so two threads must not parse at once.
 */
#include "command_line.h"

#include <getopt.h>

#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "summary_time.h"

namespace kiv::cli {
namespace {

// Nothing ties this text to kOptions or to the choices in SetValue: an option or choice changed
// there must be changed here by hand.
constexpr const char *kReportUsage =
    "Usage: kiv_report [--style unix|windows] [--status] LOGFILE\n"
    "       kiv_report --summary [OPTION...] LOG...\n"
    "       kiv_report --help | --version\n"
    "\n"
    "Writes the usage report of the license server log LOGFILE (\"-\" for\n"
    "standard input) to standard output: one row per license use (user,\n"
    "machine, software, start, end or time-out, duration), exactly as the\n"
    "manager's \"Save as\" writes it.\n"
    "\n"
    "  --style unix     rows of the Unix manager, fields separated by three\n"
    "                   spaces, each row ended by a line feed (the default)\n"
    "  --style windows  the six tab-separated fields of the Windows manager,\n"
    "                   each line ended by a carriage return and line feed\n"
    "  --status         write only the status text shown above the report\n"
    "                   (the server's start and shutdown times), and a line feed\n"
    "  --summary        sum one or more logs up per software, user and machine\n"
    "                   instead ('kiv_report --summary --help' explains it)\n"
    "  -h, --help       show this help\n"
    "  --version        show the version and the build\n"
    "\n"
    "Times are shown in the local time zone (TZ is honoured). An empty report\n"
    "writes nothing. Exit status: 0 when the report was written, 1 when the\n"
    "log cannot be read or the output cannot be written, 2 for a wrong command\n"
    "line.\n";

// The formats named for --refusals mirror CheckMode, which turns that option down with prometheus.
// The rule that an --until date alone runs to its end rests on the flag SetDate passes to the date
// parser.
constexpr const char *kSummaryUsage =
    "Usage: kiv_report --summary [--style unix|windows] [--by day|week|month]\n"
    "                  [--since DATE] [--until DATE] [--max-periods N]\n"
    "                  [--license FILE] [--groups FILE] [--refusals]\n"
    "                  [--software|--user|--host GLOB]...\n"
    "                  [--exclude-software|--exclude-user|--exclude-host GLOB]...\n"
    "                  [--format text|csv|json|html|prometheus]\n"
    "                  [--output FILE] LOG...\n"
    "\n"
    "Writes a summary of the license server logs LOG... to standard output:\n"
    "per software the uses, distinct users and machines, hours in use, the\n"
    "peak of uses at once and its first moment, refused requests, uses ended\n"
    "by time-out and uses still open at a server shutdown or at the end of\n"
    "the log, and over the time the server ran the uses at once (average,\n"
    "median, 95th percentile, most); with a license file also the time at the\n"
    "licensed count and the refusals while a license was free; per user and\n"
    "per machine the uses, hours, refused requests and the software used; per\n"
    "user and software the uses, hours, refusals, most held at once and last\n"
    "use. Several logs (rotated ones) count as one history in time order;\n"
    "\"-\" reads standard input.\n"
    "\n"
    "  --style STYLE    read the logs as the Unix manager (unix, the default)\n"
    "                   or the Windows manager (windows) reads them\n"
    "  --by PERIOD      the same figures per day, week (from Monday, ISO week\n"
    "                   numbers) or month, in local time\n"
    "  --since DATE     keep the uses from DATE on, cut to it for hours and peaks\n"
    "  --until DATE     keep the uses before DATE (a date alone: to its end)\n"
    "  --max-periods N  allow a range of up to N periods (3660 unless given)\n"
    "  --license FILE   add each software's licensed count, the peak's share, the\n"
    "                   time at the licensed count and refusals while one was free\n"
    "  --groups FILE    figures per group of users and machines, from lines\n"
    "                   'user GLOB = GROUP' and 'host GLOB = GROUP' (first match)\n"
    "  --refusals       list each refused request (text, csv, json, html)\n"
    "  --software GLOB, --user GLOB, --host GLOB\n"
    "                   count only the uses and refusals whose names match (each\n"
    "                   may be given again: any of them matches)\n"
    "  --exclude-software GLOB, --exclude-user GLOB, --exclude-host GLOB\n"
    "                   leave out those whose names match\n"
    "  --format FORMAT  text (the default, a table for a terminal), csv\n"
    "                   (RFC 4180, durations in seconds), json, html (one\n"
    "                   self-contained page with charts and the hours of the\n"
    "                   week), or prometheus (the text exposition format)\n"
    "  --output FILE    write to FILE, which is replaced only by the whole summary\n"
    "  -h, --help       show this help\n"
    "  --version        show the version and the build\n"
    "\n"
    "DATE is YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], local time unless it ends\n"
    "in Z or an offset such as +01:00; GLOB is a shell pattern (* ? [...]).\n"
    "Exit status: 0 when the summary was written, 1 when a log, the license\n"
    "file or the group file cannot be read, the range holds too many periods\n"
    "or the output cannot be written, 2 for a wrong command line.\n";

// Long options without a letter start at 1000, clear of the character codes getopt_long returns,
// such as 'h', ':' and '?'. The order carries meaning: CheckMode takes kGroups and all codes after
// it as summary options, and SetValue uses the distance from kSoftware as an array index. A new
// code put last therefore counts as summary-only, and the six codes from kSoftware to kExcludeHost
// must stay adjacent and in this order.
enum Option : int {
  kOperand = 1,  // getopt_long's code for an operand, in order
  kHelp = 'h',
  kSummary = 1000,
  kStyle,
  kStatus,
  kBy,
  kSince,
  kUntil,
  kLicense,
  kFormat,
  kVersion,
  kMaxPeriods,
  kOutput,
  kGroups,
  kRefusals,
  kSoftware,
  kUser,
  kHost,
  kExcludeSoftware,
  kExcludeUser,
  kExcludeHost,
};

// With a null flag pointer in each row, getopt_long returns the row's code instead of storing it.
// It also accepts a prefix that fits one name alone, so "--li" means --license; a new name can
// make a prefix that worked before ambiguous. The row of nulls ends the table for getopt_long and
// for the loops below.
const option kOptions[] = {
    {"summary", no_argument, nullptr, kSummary},
    {"style", required_argument, nullptr, kStyle},
    {"status", no_argument, nullptr, kStatus},
    {"by", required_argument, nullptr, kBy},
    {"since", required_argument, nullptr, kSince},
    {"until", required_argument, nullptr, kUntil},
    {"license", required_argument, nullptr, kLicense},
    {"format", required_argument, nullptr, kFormat},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"max-periods", required_argument, nullptr, kMaxPeriods},
    {"output", required_argument, nullptr, kOutput},
    {"groups", required_argument, nullptr, kGroups},
    {"refusals", no_argument, nullptr, kRefusals},
    {"software", required_argument, nullptr, kSoftware},
    {"user", required_argument, nullptr, kUser},
    {"host", required_argument, nullptr, kHost},
    {"exclude-software", required_argument, nullptr, kExcludeSoftware},
    {"exclude-user", required_argument, nullptr, kExcludeUser},
    {"exclude-host", required_argument, nullptr, kExcludeHost},
    {nullptr, 0, nullptr, 0},
};

// Returns null for a code that has no row, such as a plain letter.
const option *OptionOf(int code) {
  for (const option *o = kOptions; o->name != nullptr; ++o) {
    if (o->val == code) return o;
  }
  return nullptr;
}

// Gives the full name even when the user typed a prefix, so "--si" without a value is reported as
// --since. A code without a row is taken for a letter and shown as "-x".
std::string NameOf(int code) {
  if (code == kHelp) return "--help";
  const option *o = OptionOf(code);
  return o != nullptr ? std::string("--") + o->name : std::string("-") + static_cast<char>(code);
}

// What a value of `code` must be, for the message of a missing one.
const char *ValueHint(int code) {
  // The words follow "needs" in the message, as in "--since needs a DATE". The lists of choices
  // repeat those in SetValue and must change with them.
  switch (code) {
    case kStyle:
      return "unix or windows";
    case kBy:
      return "day, week or month";
    case kSince:
    case kUntil:
      return "a DATE";
    case kLicense:
      return "a FILE";
    case kFormat:
      return "text, csv, json, html or prometheus";
    case kMaxPeriods:
      return "a number of periods";
    case kOutput:
    case kGroups:
      return "a FILE";
    case kSoftware:
    case kUser:
    case kHost:
    case kExcludeSoftware:
    case kExcludeUser:
    case kExcludeHost:
      return "a GLOB";
    default:
      return "a value";
  }
}

// The message for an option that getopt_long did not take, as typed in
// `arg`: unknown, ambiguous, or given a value it does not take.
std::string RefusedOption(std::string_view arg, int short_option) {
  if (arg.substr(0, 2) != "--") return std::string("unknown option '-") + static_cast<char>(short_option) + "'";
  // Cuts off the leading dashes and a value after '='. In "--status=x" the '=' is at 8, so 6
  // characters are kept: "status".
  const std::string_view name = arg.substr(2, arg.find('=') == std::string_view::npos ? arg.npos : arg.find('=') - 2);
  std::string matches;
  int count = 0;
  for (const option *o = kOptions; o->name != nullptr; ++o) {
    // Prefixes count as matches because getopt_long takes them too, so the message can name the
    // options the user may have meant.
    if (std::string_view(o->name).substr(0, name.size()) != name) continue;
    // A complete name is known to getopt_long, and a missing value is reported by ':' instead, so
    // what remains is a value given to an option that takes none. Returning here also keeps a
    // complete name from being called ambiguous should it ever begin a longer one.
    if (name == o->name) return "--" + std::string(name) + " takes no value";
    matches += std::string(count > 0 ? ", --" : "--") + o->name;
    ++count;
  }
  // One match is refused for the same reason: "--stat=1" gives "--status takes no value". "--st"
  // fits two names and gives "option '--st' is ambiguous (--style, --status)".
  if (count == 1) return matches + " takes no value";
  if (count > 1) return "option '--" + std::string(name) + "' is ambiguous (" + matches + ")";
  return "unknown option '--" + std::string(name) + "'";
}

// Sets `into` to the choice named `value`; false with a message naming
// the choices when there is none of that name.
template <typename Value>
bool Choose(const std::string &value, std::initializer_list<std::pair<const char *, Value>> choices, const char *what,
            const char *option, Value &into, std::string &error) {
  // Collects the names passed over during the search, so the list is complete just when no choice
  // fitted. The match is exact, with no prefixes or other letter case, and `into` keeps its
  // earlier value on failure.
  std::string names;
  size_t k = 0;
  for (const auto &choice : choices) {
    if (value == choice.first) {
      into = choice.second;
      return true;
    }
    // Puts nothing before the first name, " or " before the last and a comma before those between:
    // "day, week or month".
    names += std::string(k == 0 ? "" : k + 1 == choices.size() ? " or " : ", ") + choice.first;
    ++k;
  }
  error = std::string("unknown ") + what + " '" + value + "' for " + option + " (" + names + ")";
  return false;
}

// `date` is set only on success, so an empty optional keeps meaning that no bound was given.
bool SetDate(int code, const std::string &value, std::optional<int64_t> &date, std::string &error) {
  int64_t time = 0;
  // The flag marks the upper bound: as the help says, a date alone then stands for the end of that
  // day rather than its start.
  if (summary::ParseDate(value, code == kUntil, time)) {
    date = time;
    return true;
  }
  error = "bad date '" + value + "' for " + NameOf(code) + " (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS])";
  return false;
}

bool SetMostPeriods(const std::string &value, Command &command, std::string &error) {
  uint64_t most = 0;
  // Eighteen digits stay below 10^18 and so fit 64 bits. A longer value may wrap in the loop,
  // which is defined for unsigned numbers and harmless, as `valid` is already false and the result
  // is dropped.
  bool valid = !value.empty() && value.size() <= 18;
  for (char c : value) {
    // Once false, `valid` stays false, so signs, spaces and letters are refused wherever they
    // stand. Leading zeros are allowed: "007" is 7, while "000" fails the test for zero below.
    valid = valid && c >= '0' && c <= '9';
    most = most * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!valid || most == 0) {
    error = "bad number '" + value + "' for --max-periods (a whole number of periods, 1 or more)";
    return false;
  }
  command.max_periods = most;
  return true;
}

// Takes the value of option `code`.
bool SetValue(int code, const std::string &value, Command &command, std::string &error) {
  // A repeated option replaces its earlier value, except for the GLOB options, which add to their
  // lists. An option that takes a value but has no case here would be accepted and its value
  // silently dropped.
  switch (code) {
    case kStyle:
      return Choose(value, {{"unix", Style::kUnix}, {"windows", Style::kWindows}}, "style", "--style", command.style,
                    error);
    case kBy:
      return Choose(
          value, {{"day", summary::Period::kDay}, {"week", summary::Period::kWeek}, {"month", summary::Period::kMonth}},
          "period", "--by", command.options.by, error);
    case kSince:
      return SetDate(code, value, command.options.since, error);
    case kUntil:
      return SetDate(code, value, command.options.until, error);
    case kLicense:
      // An empty value can be typed, as in "--license=", and getopt_long does not count it as
      // missing, so it is refused here.
      if (value.empty()) error = "--license needs a FILE";
      command.license = value;
      return !value.empty();
    case kFormat:
      return Choose(value,
                    {{"text", Format::kText},
                     {"csv", Format::kCsv},
                     {"json", Format::kJson},
                     {"html", Format::kHtml},
                     {"prometheus", Format::kPrometheus}},
                    "format", "--format", command.format, error);
    case kMaxPeriods:
      return SetMostPeriods(value, command, error);
    case kOutput:
      if (value.empty()) error = "--output needs a FILE";
      command.output = value;
      return !value.empty();
    case kGroups:
      if (value.empty()) error = "--groups needs a FILE";
      command.groups = value;
      return !value.empty();
    case kSoftware:
    case kUser:
    case kHost:
    case kExcludeSoftware:
    case kExcludeUser:
    case kExcludeHost: {
      if (value.empty()) {
        error = NameOf(code) + " needs a GLOB";
        return false;
      }
      summary::NameFilters &f = command.filters;
      std::vector<std::string> *globs[] = {&f.software,     &f.users,     &f.hosts,
                                           &f.not_software, &f.not_users, &f.not_hosts};
      // The array follows the order of the enum: kExcludeUser is 4 past kSoftware and picks
      // not_users. A code inserted among the six without a matching entry would send patterns to
      // the wrong list or index past the end.
      globs[code - kSoftware]->push_back(value);
      return true;
    }
    default:
      return true;
  }
}

// The options given that only one mode takes, as they were given.
bool CheckMode(const Command &command, const std::vector<int> &given, std::string &error) {
  // Walks the options in the order typed, so the message names the first one that does not fit the
  // mode.
  for (int code : given) {
    // Of the codes that reach `given`, this leaves out kStyle, which suits both modes, and
    // kStatus, which belongs to the report alone.
    const bool summary_only = code == kBy || code == kSince || code == kUntil || code == kLicense || code == kFormat ||
                              code == kMaxPeriods || code == kOutput || code >= kGroups;
    if (command.summary && code == kStatus) {
      error = "--status does not go with --summary";
      return false;
    }
    if (!command.summary && summary_only) {
      error = NameOf(code) + " goes with --summary";
      return false;
    }
  }
  if (command.logs.empty()) {
    error = command.summary ? "no LOG given" : "no LOGFILE given";
    return false;
  }
  if (!command.summary && command.logs.size() > 1) {
    error = "only one LOGFILE may be given";
    return false;
  }
  // Equal moments are refused too, since the range would be empty. The same bare date for both
  // passes, because --until then means the end of that day.
  if (command.options.since && command.options.until && *command.options.since >= *command.options.until) {
    error = "--since must be before --until";
    return false;
  }
  // The exposition format holds figures of the range per software only.
  if (command.format == Format::kPrometheus) {
    for (int code : given) {
      if (code == kBy || code == kGroups || code == kRefusals) {
        error = NameOf(code) + " does not go with --format prometheus";
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// On success the caller must look at `help` and `version` first, since with either set the logs
// and the rules between options are unchecked. On failure `command` may be partly filled. The
// return value decides, not `error`, which can hold text after a success when a bad value follows
// --help.
bool ParseCommandLine(int argc, char **argv, Command &command, std::string &error) {
  command = Command();
  std::vector<int> given;
  // "-" first: operands come back in order, whatever POSIXLY_CORRECT says;
  // ":" tells a missing value from an unknown option.
  opterr = 0;
  // Zero makes glibc start afresh and read the leading "-" of the option string again, so the
  // function can be called more than once.
  optind = 0;
  // Passes over a fault once help or the version was asked for: "--help --bogus" succeeds,
  // "--bogus --help" fails. Parsing stops at the fault either way, so a --summary after it no
  // longer picks the help text.
  auto fault = [&](std::string message) {
    if (command.help || command.version) return true;
    error = std::move(message);
    return false;
  };
  // A lone "-" comes back as an operand, which is how standard input gets among the logs.
  for (int code; (code = getopt_long(argc, argv, "-:h", kOptions, nullptr)) != -1;) {
    switch (code) {
      case kOperand:
        command.logs.push_back(optarg);
        break;
      case kHelp:
        command.help = true;
        break;
      case kVersion:
        command.version = true;
        break;
      case kSummary:
        command.summary = true;
        break;
      case kStatus:
        command.status = true;
        given.push_back(code);
        break;
      case kRefusals:
        command.options.list_refusals = true;
        given.push_back(code);
        break;
      case ':':
        return fault(NameOf(optopt) + " needs " + ValueHint(optopt));
      case '?':
        return fault(RefusedOption(argv[optind - 1], optopt));
      // Only options with a value get here, so `optarg` is not null.
      default:
        given.push_back(code);
        if (!SetValue(code, optarg, command, error)) return fault(error);
        break;
    }
  }
  // The pass ends at "--" and leaves what follows unread; those arguments are logs even when they
  // begin with a dash.
  for (int i = optind; i < argc; ++i) command.logs.push_back(argv[i]);
  // Comes before the mode check so that "--help" alone is not refused for want of a log.
  if (command.help || command.version) return true;
  return CheckMode(command, given, error);
}

// The text is a constant of the program: the caller must not free it, and it stays valid
// throughout.
const char *UsageText(bool summary) { return summary ? kSummaryUsage : kReportUsage; }

}  // namespace kiv::cli
