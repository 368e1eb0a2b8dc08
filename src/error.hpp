// The one error value of the engine, the I/O and record-read failures it is
// made from, and the small Result<T> that every fallible operation returns.
// Internal faults (broken invariants) are C++ exceptions, never Errors.
#pragma once

#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace trazel {

// An input/output failure: an operating-system error number or a fixed message.
class IoFailure {
 public:
  static IoFailure os(int error_number) { return IoFailure(error_number, {}); }
  static IoFailure fixed(std::string message) { return IoFailure(0, std::move(message)); }
  static IoFailure unexpected_eof() { return fixed("failed to fill whole buffer"); }
  static IoFailure invalid_seek() { return fixed("invalid seek to a negative or overflowing position"); }

  bool is_os() const { return os_error_ != 0; }
  int os_error() const { return os_error_; }
  // The system's description then " (os error N)", or the fixed message.
  std::string text() const;

 private:
  IoFailure(int os_error, std::string message) : os_error_(os_error), message_(std::move(message)) {}
  int os_error_;
  std::string message_;
};

// One field context of a failed record read.
struct FieldFrame {
  std::string message;  // "While parsing field '<field>' in <Record>"
  const char* file = "src/structs";
  std::uint32_t line = 0;

  static FieldFrame of(const char* field, const char* record, std::uint32_t line);
};

// Failure of a fixed-layout record read: the cause and the field contexts it
// passed through, innermost first.
struct RecordReadError {
  IoFailure cause;
  std::vector<FieldFrame> frames;

  // The framed listing, or the cause's text alone when there are no frames.
  std::string text() const;
};

class Error {
 public:
  static Error message(std::string text) { return Error(std::move(text)); }
  static Error from_io(const IoFailure& failure) { return Error(failure.text()); }
  static Error from_record_read(const RecordReadError& failure) { return Error(failure.text()); }

  const std::string& text() const { return text_; }

 private:
  explicit Error(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A broken invariant of the engine. Never caused by file content: every
// value from a file is checked before it can reach a place that faults.
class InternalFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// T, or the failure E: an Error, or for record reads a RecordReadError.
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return checked(), std::get<0>(v_); }
  const T& value() const& { return checked(), std::get<0>(v_); }
  T&& value() && { return checked(), std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& {
    if (ok()) throw InternalFault("Result::error() on a value");
    return std::get<1>(v_);
  }
  E&& error() && {
    if (ok()) throw InternalFault("Result::error() on a value");
    return std::get<1>(std::move(v_));
  }

  // A failed record read becomes the engine's Error, whose text is its listing.
  Result<T> to_result() &&
    requires std::same_as<E, RecordReadError>
  {
    if (ok()) return std::get<0>(std::move(v_));
    return Error::from_record_read(std::get<1>(v_));
  }

 private:
  void checked() const {
    if (!ok()) throw InternalFault("Result::value() on a failure: " + std::get<1>(v_).text());
  }
  std::variant<T, E> v_;
};

}  // namespace trazel
