// The test driver's checks: a failed check prints where and what, and ends
// the scenario by throwing CheckFailed, which main() turns into exit code 1.
#pragma once

#include <sstream>
#include <stdexcept>
#include <string>

struct CheckFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Bytes with control characters shown as escapes.
std::string Printable(const std::string &bytes);

inline std::string ToText(const std::string &s) { return s; }
inline std::string ToText(const char *s) { return s; }
template <typename T>
std::string ToText(const T &value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

template <typename A, typename B>
void CheckEqual(const A &actual, const B &expected, const char *what, const char *file, int line) {
  if (actual == expected) return;
  std::ostringstream message;
  message << file << ":" << line << ": " << what << "\n  actual:   " << Printable(ToText(actual))
          << "\n  expected: " << Printable(ToText(expected));
  throw CheckFailed(message.str());
}

#define CHECK(condition)                                                                                           \
  do {                                                                                                             \
    if (!(condition)) throw CheckFailed(std::string(__FILE__) + ":" + std::to_string(__LINE__) + ": " #condition); \
  } while (0)

#define CHECK_EQ(actual, expected) CheckEqual((actual), (expected), #actual, __FILE__, __LINE__)
