// CString: the program's text string, an ANSI byte string with printf-style
// formatting and a cheap view as a C string for the Win32 calls.
#pragma once

#include <cstdarg>
#include <string>

namespace kiv::windows::framework {

class CString {
 public:
  CString() = default;
  CString(const char *text) : text_(text ? text : "") {}
  CString(std::string text) : text_(std::move(text)) {}

  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  void Empty() { text_.clear(); }
  const char *GetString() const { return text_.c_str(); }
  operator const char *() const { return text_.c_str(); }
  const std::string &Str() const { return text_; }

  // Replaces the text with the formatted one; any length fits.
  void Format(const char *format, ...) __attribute__((format(printf, 2, 3)));

  CString &operator+=(const CString &more) {
    text_ += more.text_;
    return *this;
  }
  friend CString operator+(CString left, const CString &right) { return left += right; }
  friend bool operator==(const CString &a, const CString &b) { return a.text_ == b.text_; }
  friend bool operator==(const CString &a, const char *b) { return a.text_ == (b ? b : ""); }
  friend bool operator!=(const CString &a, const CString &b) { return !(a == b); }
  friend bool operator!=(const CString &a, const char *b) { return !(a == b); }

 private:
  std::string text_;
};

}  // namespace kiv::windows::framework
