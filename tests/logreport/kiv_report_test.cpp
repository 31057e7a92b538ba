// kiv_report from the outside: its bytes on standard output for both
// styles, its status texts, --help and its error path.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kiv_version.h"
#include "test_logs.h"
#include "unix_log.h"
#include "win_log.h"

namespace {

// One run as the tests see it. `status` stays -1 when the run could not be set up or did not exit
// normally, a value no exit code can equal. `err` is filled by Report alone; ReportFromSocket
// leaves it empty.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Binary mode keeps carriage returns and control bytes as they are. A file that cannot be opened
// gives an empty text, not an error.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs kiv_report with `args` (already quoted for the shell) in the time
// zone `zone`.
Outcome Report(const std::string &args, const std::string &zone = "UTC") {
  // mkstemp writes the name it chose over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char err_path[] = "/tmp/kiv_report_test_err.XXXXXX";
  const int err_fd = mkstemp(err_path);
  Outcome run;
  if (err_fd < 0) return run;
  // The shell parses this line, so `args` may hold redirections of its own, such as "- < file" or
  // ">/dev/full". The error redirection comes last and works with either. TZ is set for this one
  // command and leaves the test process alone.
  const std::string command = "TZ=" + zone + " " KIV_BIN_DIR "/kiv_report " + args + " 2>" + err_path;
  std::FILE *pipe = popen(command.c_str(), "r");
  if (pipe != nullptr) {
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
    // pclose waits for the command to end, so the error file is complete when it is read below.
    // The output has to be drained first, or a long report would fill the pipe and the command
    // would never finish.
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  run.err = ReadAll(err_path);
  std::remove(err_path);
  return run;
}

// Ends in a slash: tests append a file name to it, or pass it as it stands where they need a
// directory in place of a log.
const std::string kData = KIV_TESTDATA_DIR "/log/";

// Runs kiv_report with `args` in UTC, its standard input one end of a
// socket pair through which `input` is sent.
Outcome ReportFromSocket(const std::vector<std::string> &args, const std::string &input) {
  Outcome run;
  int sockets[2], out[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0 || pipe(out) != 0) return run;
  // The child becomes kiv_report with the socket as descriptor 0 and the pipe as descriptor 1. Its
  // standard error stays the test's own.
  const pid_t child = fork();
  if (child == 0) {
    dup2(sockets[1], 0);
    dup2(out[1], 1);
    // The duplicates on 0 and 1 stay open; the original descriptors are closed so that kiv_report
    // does not inherit spare ones.
    close(sockets[0]);
    close(sockets[1]);
    close(out[0]);
    close(out[1]);
    // execv wants pointers to non-const char but does not change the strings. They belong to
    // `args`, which outlives the call, and the list must end in a null pointer.
    std::vector<char *> argv{const_cast<char *>("kiv_report")};
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    setenv("TZ", "UTC", 1);
    execv(KIV_BIN_DIR "/kiv_report", argv.data());
    // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which would otherwise run or be flushed twice; 127 is also the shell's
    // code for a command it cannot find.
    _exit(127);
  }
  close(sockets[1]);
  // While the parent held this write end, the read loop below would never see the end of the
  // output.
  close(out[1]);
  // The log is small enough for the socket's buffer: sent whole, then ended.
  const bool sent = write(sockets[0], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  // Ends the input without closing the descriptor: kiv_report reads to the end of the log and then
  // writes its report.
  shutdown(sockets[0], SHUT_WR);
  char buffer[4096];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<size_t>(got));
  close(out[0]);
  close(sockets[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A log that was not sent whole counts as a failed run, whatever the program returned, since its
  // report would be of a shorter log.
  run.status = sent && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(KivReport, UnixRowsOfOurServersLog) {
  const Outcome run = Report(kData + "server.log");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The three rows cover the three ends of a use: checked in (09:00:10 to 10:00:15 is 1h0m5s),
  // timed out, where the expiry stands as the stop with a mark, and still open, where the row ends
  // after the start.
  EXPECT_EQ(run.out,
            "alice   ws-alice   CADpro   09:00:10 12-18-2025   10:00:15 12-18-2025   1h0m5s\n"
            "bob   ws-bob   ThermoSim   09:02:10 12-18-2025   12:02:10 12-18-2025[Time-out]   3h0m0s\n"
            "alice   ws-alice   PlotView   12:03:20 12-18-2025\n");
  EXPECT_EQ(Report("--style unix " + kData + "server.log").out, run.out);
}

TEST(KivReport, WindowsLinesOfOurServersLog) {
  const Outcome run = Report("--style windows " + kData + "server.log");
  EXPECT_EQ(run.status, 0);
  // Unlike the Unix rows, an open use keeps its empty stop and duration fields, hence the two tabs
  // before the CR LF, and a space precedes the time-out mark.
  EXPECT_EQ(run.out,
            "alice\tws-alice\tCADpro\t09:00:10 12-18-2025\t10:00:15 12-18-2025\t1h0m5s\r\n"
            "bob\tws-bob\tThermoSim\t09:02:10 12-18-2025\t12:02:10 12-18-2025 [Time-out]\t3h0m0s\r\n"
            "alice\tws-alice\tPlotView\t12:03:20 12-18-2025\t\t\r\n");
  EXPECT_EQ(Report("--style=windows " + kData + "server.log").out, run.out);
}

TEST(KivReport, StatusTexts) {
  EXPECT_EQ(Report("--status " + kData + "server.log").out,
            "Server started at Dec 18 09:00:00 2025 shutdown at Dec 18 13:00:00 2025\n");
  EXPECT_EQ(Report("--status --style windows " + kData + "server.log").out,
            "Server started at  Thu Dec 18 09:00:00 2025 and stopped at Thu Dec 18 13:00:00 2025\n");
  EXPECT_EQ(Report("--status " + kData + "empty.log").out, "Server\n");
  EXPECT_EQ(Report("--style windows --status " + kData + "empty.log").out,
            "The log file is empty or it is in unrecognized format\n");
}

// The two readings part ways on CR LF, "[pid 7] client", "12--...-5".
TEST(KivReport, BothStylesOfACrLfLog) {
  EXPECT_EQ(Report(kData + "crlf.log").out,
            "dave   pc-1   CADpro   09:00:00 12-18-2025\n"
            "erin   pc-2   MeshGen   unknown   \n"
            "frank   pc-3   PlotView   09:02:00 12-18-2025   11:02:00 12-18-2025[Time-out]   2h0m0s\n");
  // Where the Unix reading finds the user "erin", this one keeps " client erin". For frank it
  // takes 5 as the start, five seconds into 1970: 11:02:00 on 12-18-2025 is 20440 days and 39720
  // seconds after the epoch, and less 5 that gives 20440d11h1m55s.
  EXPECT_EQ(Report("--style windows " + kData + "crlf.log").out,
            "dave\tpc-1\tCADpro\t09:00:00 12-18-2025\t\t\r\n"
            " client erin\tpc-2\tMeshGen\t\t\t\r\n"
            "frank\tpc-3\tPlotView\t00:00:05 01-01-1970\t11:02:00 12-18-2025 [Time-out]\t20440d11h1m55s\r\n");
  // The carriage returns of the log stay in the status text, one after each time.
  EXPECT_EQ(Report("--status " + kData + "crlf.log").out,
            "Server started at Dec 18 09:00:00 2025\r shutdown at Dec 18 11:00:00 2025\r\n");
}

// The Windows manager reads its log as a text stream, which ends at a
// Ctrl-Z; the Unix manager reads the bytes after it too.
TEST(KivReport, CtrlZEndsOnlyTheWindowsReading) {
  EXPECT_EQ(Report("--style windows " + kData + "ctrl_z.log").out,
            "alice\tws-alice\tCADpro\t09:00:10 12-18-2025\t\t\r\n");
  EXPECT_EQ(Report("--style windows --status " + kData + "ctrl_z.log").out,
            "Server started at  Thu Dec 18 09:00:00 2025\n");
  EXPECT_EQ(Report(kData + "ctrl_z.log").out,
            "alice   ws-alice   CADpro   09:00:10 12-18-2025\n"
            "bob   ws-bob   ThermoSim   09:02:10 12-18-2025\n");
  // The summary reads either way too.
  const std::string windows_summary = Report("--summary --style windows --format csv " + kData + "ctrl_z.log").out;
  // Without --style the summary takes the Unix reading, as the report does, and so finds the use
  // after the Ctrl-Z.
  const std::string unix_summary = Report("--summary --format csv " + kData + "ctrl_z.log").out;
  EXPECT_NE(windows_summary.find(",software,CADpro,1,"), std::string::npos) << windows_summary;
  EXPECT_EQ(windows_summary.find("ThermoSim"), std::string::npos) << windows_summary;
  EXPECT_NE(unix_summary.find(",software,ThermoSim,1,"), std::string::npos) << unix_summary;
}

TEST(KivReport, EmptyReportWritesNothing) {
  for (const char *style : {"unix", "windows"}) {
    const Outcome run = Report(std::string("--style ") + style + " " + kData + "empty.log");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
  }
}

TEST(KivReport, TimesFollowTZ) {
  // New York is five hours behind UTC in December, so 09:00:10 becomes 04:00:10. Sixty characters
  // reach just past the stop's clock time, enough to show that both times moved.
  EXPECT_EQ(Report(kData + "server.log", "America/New_York").out.substr(0, 60),
            "alice   ws-alice   CADpro   04:00:10 12-18-2025   05:00:15 1");
}

TEST(KivReport, LogThatCannotBeOpened) {
  for (const char *style : {"unix", "windows"}) {
    const Outcome run = Report(std::string("--style ") + style + " " + kData + "missing.log");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kiv_report: cannot read " + kData + "missing.log: No such file or directory\n");
  }
  // A directory differs from a missing file in that opening it for reading can succeed and only
  // the read fails. That failure must not pass for an empty log.
  const Outcome directory = Report(kData);
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.out, "");
  EXPECT_NE(directory.err.find("Is a directory"), std::string::npos) << directory.err;
}

TEST(KivReport, HelpAndWrongCommandLines) {
  const Outcome help = Report("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: kiv_report [--style unix|windows] [--status] LOGFILE"), std::string::npos);
  // No log, a style without its value, an unknown style, an unknown option and two logs: each
  // exits with 2, which sets a wrong command line apart from the 1 of a log that cannot be read.
  for (const char *args : {"", "--style", "--style mac x.log", "--bogus x.log", "a.log b.log"}) {
    const Outcome run = Report(args);
    EXPECT_EQ(run.status, 2) << args;
    EXPECT_EQ(run.out, "") << args;
    EXPECT_NE(run.err.find("kiv_report: "), std::string::npos) << args;
  }
}

TEST(KivReport, DashReadsStandardInput) {
  for (const char *style : {"unix", "windows"}) {
    const std::string from_file = Report(std::string("--style ") + style + " " + kData + "server.log").out;
    // Without this check, two runs that both failed with no output would compare as equal.
    ASSERT_FALSE(from_file.empty());
    EXPECT_EQ(Report(std::string("--style ") + style + " - < " + kData + "server.log").out, from_file) << style;
    EXPECT_EQ(Report(std::string("--style ") + style + " - < " + kData + "crlf.log").out,
              Report(std::string("--style ") + style + " " + kData + "crlf.log").out)
        << style;
  }
  EXPECT_EQ(Report("--status - < " + kData + "server.log").out, Report("--status " + kData + "server.log").out);
  // Options may follow the log, and "--" lets a log named like an option through.
  EXPECT_EQ(Report("- --style windows < " + kData + "server.log").out,
            Report("--style windows " + kData + "server.log").out);
  // The shell opens the directory as standard input, so the fault appears at the first read, and
  // the message names standard input rather than "-".
  const Outcome directory = Report("- < " + kData);
  EXPECT_EQ(directory.status, 1);
  // rfind from position 0 can match only at the start, which makes this a test for a prefix.
  EXPECT_EQ(directory.err.rfind("kiv_report: cannot read standard input: ", 0), 0u) << directory.err;
}

// "-" reads descriptor 0 as it is: a socket cannot be opened again by a
// name as a file or a pipe can.
TEST(KivReport, DashReadsASocket) {
  const std::string log = ReadAll(kData + "server.log");
  for (const char *style : {"unix", "windows"}) {
    const Outcome run = ReportFromSocket({"--style", style, "-"}, log);
    EXPECT_EQ(run.status, 0) << style;
    EXPECT_EQ(run.out, Report(std::string("--style ") + style + " " + kData + "server.log").out) << style;
  }
  const Outcome summary = ReportFromSocket({"--summary", "--format", "csv", "-"}, log);
  EXPECT_EQ(summary.status, 0);
  EXPECT_EQ(summary.out, Report("--summary --format csv " + kData + "server.log").out);
}

TEST(KivReport, VersionAndShortHelp) {
  const Outcome version = Report("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(
      version.out.rfind(std::string("kiv_report (KIV License Server Manager) ") + kiv::ReleaseVersion() + "\n", 0), 0u)
      << version.out;
  EXPECT_EQ(Report("-h").out, Report("--help").out);
  // The last case has a valid command line but names a log that does not exist, so it exits with 1
  // where wrong options give 2; the loop therefore asks only for a status other than 0.
  for (const char *args : {"-x x.log", "--status=1 x.log", "--style=mac x.log", "-- --help"}) {
    const Outcome run = Report(args);
    EXPECT_NE(run.status, 0) << args;
    EXPECT_EQ(run.out, "") << args;
  }
  EXPECT_EQ(Report("-x x.log").err, "kiv_report: unknown option '-x'\nTry 'kiv_report --help'.\n");
  // Both modes are read alike: each knows --version, takes abbreviations,
  // and says where to look after a fault.
  EXPECT_EQ(Report("--summary --version").out, version.out);
  EXPECT_NE(Report("--help").out.find("kiv_report --summary"), std::string::npos);
  EXPECT_NE(Report("--summary --help").out.find("Usage: kiv_report --summary"), std::string::npos);
  const Outcome abbreviated = Report("--summary --form=csv " + kData + "server.log");
  EXPECT_EQ(abbreviated.status, 0) << abbreviated.err;
  EXPECT_EQ(abbreviated.out, Report("--summary --format csv " + kData + "server.log").out);
  EXPECT_EQ(Report("--summary --by year x.log").err,
            "kiv_report: unknown period 'year' for --by (day, week or month)\nTry 'kiv_report --help'.\n");
  // After "--" the word is a log's name, so the fault is a missing file and no hint about --help
  // follows.
  EXPECT_EQ(Report("-- --help").err, "kiv_report: cannot read --help: No such file or directory\n");
}

// Gives the bytes a report's writer puts into a file, for comparison with the program's output.
// tmpfile is opened in binary, so CR LF survives. On failure the returned text matches no report,
// and the comparison fails with it.
std::string WrittenBy(const std::function<bool(std::FILE *)> &write) {
  std::FILE *file = std::tmpfile();
  if (file == nullptr || !write(file)) return "(write failed)";
  std::rewind(file);
  std::string text;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return text;
}

// kiv_report reads long logs on several threads, in blocks cut at line
// feeds; its report is the manager's, also across lines longer than a
// block, CR LF, zero bytes and many blocks.
TEST(KivReport, LongLogGivesTheManagersReport) {
  using namespace kiv::testlog;
  std::string log = "Start at     : Thu Dec 18 09:00:00 2025\n";
  for (int i = 1; i <= 30000; ++i) {
    // Every id from 1 to 30000 is checked out once, a second apart. The check-ins and expiries
    // below name an earlier id but carry the user and host of `i`: at i = 3, user3 on host3 checks
    // in id 1, which user1 on host1 took.
    log += CheckOut("user" + std::to_string(i % 97), "host" + std::to_string(i % 13), i, kNoon + i);
    if (i % 3 == 0)
      log += CheckIn("user" + std::to_string(i % 97), "host" + std::to_string(i % 13), i - 2, kNoon + 2L * i);
    if (i % 7 == 0)
      log += Expiry("user" + std::to_string(i % 97), "host" + std::to_string(i % 13),
                    std::to_string(i - 5) + "--" + std::to_string(kNoon + 3L * i));
    // The marker stands 700000 bytes into its line, so a search confined to the block where the
    // line begins would miss it.
    if (i == 5000) log += std::string(700000, 'x') + "Authorized" + std::string(1000, 'y') + "\n";
    if (i == 9000)
      log +=
          "processing request\r\nclient crlf on pc requesting [9--100]\r\n<app: CR> startup @ "
          "1\r\nAuthorized\r\nwaiting for request\r\n";
    // The explicit length carries the text past its zero byte, where a plain C string would end.
    // Eleven bytes stop short of the line feed, so the next check-out's text continues this line.
    if (i == 12000) log += std::string("Author\0ized\n", 11);
  }
  // The last line has no line feed, so the final block must still yield the shutdown time.
  log += "server shutdown @ Thu Dec 18 13:00:00 2025";
  char path[] = "/tmp/kiv_report_long_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, log.data(), log.size()), static_cast<ssize_t>(log.size()));
  close(fd);

  // The expected reports come from reading the whole text at once in this process; the program
  // reads the same bytes from the file.
  const kiv::unixlog::UsageReport unix_report = kiv::unixlog::ReadLogText(log);
  const kiv::winlog::UsageReport win_report = kiv::winlog::ReadLogText(log);
  // Guards the comparisons below: two reports that had both lost most of the uses could still be
  // equal.
  ASSERT_GT(unix_report.Records().size(), 29000u);
  const Outcome unix_run = Report(path);
  EXPECT_EQ(unix_run.status, 0);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both reports, tens of thousands of
  // rows, on a mismatch.
  EXPECT_TRUE(unix_run.out == WrittenBy([&](std::FILE *f) { return unix_report.WriteRows(f); }));
  EXPECT_EQ(Report(std::string("--status ") + path).out, unix_report.StatusText() + "\n");
  const Outcome win_run = Report(std::string("--style windows ") + path);
  EXPECT_EQ(win_run.status, 0);
  EXPECT_TRUE(win_run.out == WrittenBy([&](std::FILE *f) { return win_report.WriteSaveFile(f); }));
  EXPECT_EQ(Report(std::string("--style windows --status ") + path).out, win_report.StatusLine() + "\n");
  std::remove(path);
}

TEST(KivReport, OutputThatCannotBeWritten) {
  // On Linux each write to /dev/full fails for lack of space. A report this short may sit in a
  // buffer until it is flushed, so the program has to notice a failure at that point too.
  const Outcome run = Report(kData + "server.log >/dev/full");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
}

}  // namespace
