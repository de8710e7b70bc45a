// A small command-line reader: options are taken by name, what is left are the positional
// arguments; after a word "--" every word is positional (an input named "-dash.mp4"). Any
// problem is a usage error with a one-line message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo {

// Numbers as the options take them: decimal only, in the C locale's form ("12", "-0.5",
// "2.5e3"); no hexadecimal, no "inf" or "nan", no space around them. Out of range of the
// type: none.
std::optional<double> DecimalNumber(const std::string& text);
std::optional<int64_t> DecimalInteger(const std::string& text);

class Args {
 public:
  explicit Args(std::vector<std::string> words);

  // True (and consumed) when the flag is present.
  bool Flag(const std::string& name);
  // The value after the option, if the option is present; a missing value is an error.
  std::optional<std::string> Value(const std::string& name);
  std::optional<double> Number(const std::string& name, double min, double max);
  std::optional<int64_t> Integer(const std::string& name, int64_t min, int64_t max);
  // Chooses one of the words; anything else is an error.
  std::optional<std::string> Choice(const std::string& name, const std::vector<std::string>& words);

  // The positional arguments; an unknown option left over is an error.
  std::vector<std::string> Positional();

  // Makes a value read without error a usage error after all (a check the reader cannot make).
  void Reject(const std::string& message) { Fail(message); }

  // Said after a wrong count of positional arguments: once "--" is given, options after it
  // are taken as inputs. Empty without "--".
  std::string PositionalNote() const {
    return afterDash_.empty() ? "" : " (every word after -- is an input: options go before it)";
  }

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  void Fail(const std::string& message) {
    if (error_.empty()) error_ = message;
  }
  std::vector<std::string> words_;      // before "--": options and positional arguments
  std::vector<std::string> afterDash_;  // after "--": positional arguments only
  std::string error_;
};

}  // namespace velmo
