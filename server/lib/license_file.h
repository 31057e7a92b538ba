#pragma once

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace kiv::server {

// One licensed application: how many users may hold it at once, and how long
// a lease lasts without a check-in (0: until checked in).
struct Feature {
  std::string name;
  int count = 0;
  long timeoutSeconds = 0;
};

// A parsed license file. socketPath is where the server meets its clients:
// an absolute socket path (a relative SOCKET line is taken against the
// license file's directory, and without one the socket is the license file's
// own path with ".sock" appended); on Windows the named pipe made from that
// path (ServerEndpointFor).
struct LicenseFile {
  std::string path;
  std::string socketPath;
  std::vector<Feature> features;  // in the file's order

  // Found by a hash of the name, so that a file of many features loads,
  // and serves a check-out, without a search through all of them.
  const Feature *FindFeature(const std::string &name) const;
  // Appends a feature; false when one of that name is listed already.
  bool AddFeature(Feature feature);

 private:
  std::unordered_map<std::string, std::size_t> featureIndex_;  // name -> place in features
};

// Why a license file could not be used; what() names the file and, for a
// bad line, its number ("kiv.lic:3: ...").
class LicenseFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses license text; fileName is used in messages and to place the socket.
LicenseFile ParseLicenseText(const std::string &text, const std::string &fileName);

// Reads and parses the license file at path.
LicenseFile LoadLicenseFile(const std::string &path);

// Names of users, machines and features: 1 to 63 letters, digits and ". _ - +",
// never holding "Authorized" nor ending in "client" or "processing". Such a
// name fits every line of the server log and never makes one of its markers.
bool IsValidName(const std::string &name);

}  // namespace kiv::server
