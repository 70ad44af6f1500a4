// The error type of the platform layer and our own helpers: a small closed set
// of kinds, each telling the caller what to do, with the OS text where there is one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace base {

enum class ErrorKind {
  InvalidArgument,  // a bug in the caller
  NotSupported,     // not on this OS or device; there is no OS text
  OsError,          // the OS failed: operation, code and text are set
  Timeout,          // nothing happened in time (blocking calls only)
  Disconnected,     // the device or peer went away; reopen the channel
  Protocol,         // the peer sent bad bytes
};

struct Error {
  ErrorKind kind = ErrorKind::OsError;
  std::string operation;  // the failing call, e.g. "CreateDirectoryA"
  std::int64_t code = 0;  // GetLastError() or errno, 0 when there is none
  std::string text;       // the OS text, CR/LF trimmed

  // "operation: (code) text", the form every log line about an OS error takes.
  std::string Describe() const {
    std::string s = operation;
    if (kind == ErrorKind::OsError) {
      s += ": (" + std::to_string(code) + ") " + text;
    } else if (!text.empty()) {
      s += ": " + text;
    }
    return s;
  }
};

inline Error MakeError(ErrorKind kind, std::string operation, std::string text = {}) {
  return Error{kind, std::move(operation), 0, std::move(text)};
}

inline Error MakeOsError(std::string operation, std::int64_t code, std::string text) {
  return Error{ErrorKind::OsError, std::move(operation), code, std::move(text)};
}

// A value or an Error. Accessing the wrong alternative is a caller bug.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}          // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}      // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }
  T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT: implicit by design

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool ok_ = true;
};

inline Result<void> Ok() { return Result<void>(); }

}  // namespace base
