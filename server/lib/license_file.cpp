/*
 * Turns the text of a license file into a LicenseFile, or throws a LicenseFileError that says why
 * it cannot. Loading checks the file's type and size before reading it whole, then hands the text
 * to the parser, which goes line by line and stops at the first bad one. Features go into a vector
 * in file order and into a hash index of their places, and the two must grow together. The socket
 * path is worked out last, because a SOCKET line may stand anywhere in the file.
 */
#include "license_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "paths.h"
#include "words.h"

namespace kiv::server {

namespace {

constexpr std::size_t kMaxNameLength = 63;
constexpr long long kMaxCount = 1000000;
// Ten years of 366 days are 316224000 seconds, which fits a 32-bit long, so the cast into
// timeoutSeconds loses nothing.
constexpr long long kMaxTimeoutSeconds = 10LL * 366 * 24 * 3600;
constexpr long long kMaxLicenseFileSize = 1024LL * 1024;

std::string Trim(const std::string &text) {
  const char *blanks = " \t\r\n\f\v";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// A whole decimal number in [min, max], or false.
bool ParseNumber(const std::string &text, long long min, long long max, long long &value) {
  // Eighteen digits stay below the limit of long long, so the sum cannot overflow before the range
  // is checked. Leading zeros count towards the 18, and a sign is refused as a non-digit.
  if (text.empty() || text.size() > 18) return false;
  long long result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  if (result < min || result > max) return false;
  value = result;
  return true;
}

}  // namespace

bool IsValidName(const std::string &name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  // The ranges are spelled out so that the locale has no say. Blanks are refused too, which keeps
  // a name a single word in requests and log lines.
  for (char c : name) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '.' && c != '_' && c != '-' && c != '+') return false;
  }
  if (name.find("Authorized") != std::string::npos) return false;
  // In the log a name is followed by a blank and a word; these endings would
  // join it into another line's marker ("client ", "processing request").
  for (const std::string ending : {"client", "processing"})
    if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
      return false;
  return true;
}

const Feature *LicenseFile::FindFeature(const std::string &name) const {
  auto found = featureIndex_.find(name);
  // The index holds places, not pointers, so it stays right when the vector grows or the
  // LicenseFile is copied or moved. The pointer returned here does not: adding a feature can
  // invalidate it.
  return found == featureIndex_.end() ? nullptr : &features[found->second];
}

bool LicenseFile::AddFeature(Feature feature) {
  // emplace changes nothing when the name is present, so a duplicate leaves both containers as
  // they were. features.size() is the place the push_back below fills, so it has to be taken
  // first.
  if (!featureIndex_.emplace(feature.name, features.size()).second) return false;
  features.push_back(std::move(feature));
  return true;
}

LicenseFile ParseLicenseText(const std::string &text, const std::string &fileName) {
  LicenseFile license;
  license.path = fileName;
  std::string socketLine;
  bool haveSocket = false;

  std::istringstream in(text);
  std::string line;
  int lineNumber = 0;
  // Always throws, so the checks below need no return after it. lineNumber is captured by
  // reference and gives the line being read.
  auto fail = [&](const std::string &message) {
    throw LicenseFileError(fileName + ":" + std::to_string(lineNumber) + ": " + message);
  };
  while (std::getline(in, line)) {
    ++lineNumber;
    if (line.find('\0') != std::string::npos) fail("not a text line");
    std::string content = Trim(line);
    // words[0] below is read without a check, so blank lines must be skipped first. '#' starts a
    // comment only at the beginning of a line: "FEATURE cad 5 # note" has five words and is
    // refused.
    if (content.empty() || content[0] == '#') continue;
    std::vector<std::string> words = SplitWords(content);
    const std::string &keyword = words[0];
    if (keyword == "SOCKET") {
      if (haveSocket) fail("a second SOCKET line");
      // The path is cut from the line, not taken from the words, so blanks inside it survive:
      // "SOCKET /run/my app/s" gives "/run/my app/s".
      socketLine = Trim(content.substr(keyword.size()));
      if (socketLine.empty()) fail("SOCKET needs a path");
      haveSocket = true;
    } else if (keyword == "FEATURE") {
      // With three words the timeout stays 0, meaning no expiry. A written 0 is refused, since the
      // minimum is 1.
      if (words.size() < 3 || words.size() > 4) fail("expected FEATURE name count [timeout-seconds]");
      Feature feature;
      feature.name = words[1];
      if (!IsValidName(feature.name))
        fail("bad feature name \"" + feature.name + "\" (1 to 63 letters, digits, '.', '_', '-' or '+')");
      long long value = 0;
      if (!ParseNumber(words[2], 1, kMaxCount, value))
        fail("bad count \"" + words[2] + "\" (a whole number from 1 to " + std::to_string(kMaxCount) + ")");
      feature.count = static_cast<int>(value);
      if (words.size() == 4) {
        if (!ParseNumber(words[3], 1, kMaxTimeoutSeconds, value))
          fail("bad timeout \"" + words[3] + "\" (seconds, a whole number from 1 to " +
               std::to_string(kMaxTimeoutSeconds) + ")");
        feature.timeoutSeconds = static_cast<long>(value);
      }
      if (!license.AddFeature(feature)) fail("feature " + feature.name + " is listed twice");
    } else {
      fail("unknown keyword \"" + keyword + "\" (expected SOCKET or FEATURE)");
    }
  }
  if (license.features.empty()) throw LicenseFileError(fileName + ": no FEATURE line");

  try {
    std::string directory = AbsolutePath(DirectoryOf(fileName));
    std::string socket = haveSocket ? PathAgainst(directory, socketLine) : AbsolutePath(fileName + ".sock");
    license.socketPath = ServerEndpointFor(socket);
  } catch (const std::runtime_error &failure) {
    throw LicenseFileError(failure.what());
  }
  return license;
}

LicenseFile LoadLicenseFile(const std::string &path) {
  if (path.empty()) throw LicenseFileError("no license file named");
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    throw LicenseFileError("cannot open license file " + path + ": " + std::strerror(errno));
  // Tested before opening, because opening a FIFO could block, and st_size tells the length only
  // for a regular file.
  if (!S_ISREG(info.st_mode)) throw LicenseFileError("license file " + path + " is not a regular file");
  if (info.st_size > kMaxLicenseFileSize)
    throw LicenseFileError("license file " + path + " is too large to be a license file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw LicenseFileError("cannot open license file " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw LicenseFileError("cannot read license file " + path);
  return ParseLicenseText(text.str(), path);
}

}  // namespace kiv::server
