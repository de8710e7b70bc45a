// The command-line reader: numbers in decimal only, and "--" ending the options.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli/args.h"

namespace velmo {
namespace {

// Each text goes through both parsers, so a row also shows where they differ. "5." is the number 5
// but no integer, as the point alone rules it out. Twenty nines fit a double as about 1e20 but
// exceed int64_t, so DecimalInteger must give nothing rather than a clamped value.
TEST(Args, NumbersAreDecimalOnly) {
  struct Case {
    const char* text;
    bool number;   // DecimalNumber takes it
    double value;
    bool integer;  // DecimalInteger takes it
  } cases[] = {
      {"2", true, 2, true},
      {"-3", true, -3, true},
      {"+4", true, 4, true},
      {"0.5", true, 0.5, false},
      {".5", true, 0.5, false},
      {"5.", true, 5, false},
      {"2.5e3", true, 2500, false},
      {"1E-2", true, 0.01, false},
      {"1e300", true, 1e300, false},
      {"0010", true, 10, true},  // leading zeros are decimal, not octal
      // Other notations strtod and strtoll take.
      {"0x10", false, 0, false},
      {"0X1p4", false, 0, false},
      {"inf", false, 0, false},
      {"-infinity", false, 0, false},
      {"nan", false, 0, false},
      {"NAN(1)", false, 0, false},
      {" 2", false, 0, false},
      {"2 ", false, 0, false},
      {"\t2", false, 0, false},
      {"2,5", false, 0, false},
      {"", false, 0, false},
      {"-", false, 0, false},
      {".", false, 0, false},
      {"e5", false, 0, false},
      {"1e", false, 0, false},
      {"1e+", false, 0, false},
      {"1.2.3", false, 0, false},
      {"--1", false, 0, false},
      // Past what the type holds.
      {"1e400", false, 0, false},
      {"99999999999999999999", true, 1e20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<double> n = DecimalNumber(c.text);
    // A mismatch here ends the whole test, so the later rows do not run. The check on n below is
    // still needed, because rows that expect no number leave the optional empty.
    ASSERT_EQ(n.has_value(), c.number);
    if (n) {
      EXPECT_DOUBLE_EQ(*n, c.value);
    }
    const std::optional<int64_t> i = DecimalInteger(c.text);
    ASSERT_EQ(i.has_value(), c.integer);
    if (i) {
      EXPECT_EQ(double(*i), c.value);
    }
  }
}

// The expected error is only the start of the message, up to the quoted word and the kind of
// number wanted. Rows that succeed leave it unused.
TEST(Args, OptionsTakeDecimalNumbersAndNameTheWord) {
  struct Case {
    std::vector<std::string> words;
    bool ok;
    const char* error;
  } cases[] = {
      {{"--speed", "2"}, true, ""},
      {{"--speed=0.25"}, true, ""},
      {{"--speed", "0x10"}, false, "--speed: '0x10' is not a number"},
      {{"--speed", "inf"}, false, "--speed: 'inf' is not a number"},
      {{"--speed", "nan"}, false, "--speed: 'nan' is not a number"},
      {{"--speed", "1e999"}, false, "--speed: '1e999' is not a number"},
      {{"--threads", "0x4"}, false, "--threads: '0x4' is not a whole number"},
      {{"--threads", "4.0"}, false, "--threads: '4.0' is not a whole number"},
      {{"--threads", " 4"}, false, "--threads: ' 4' is not a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    Args args(c.words);
    // Both options are asked for in every row though each row gives just one, so an absent option
    // must not count as a failure.
    args.Number("--speed", 0.01, 100);
    args.Integer("--threads", 1, 64);
    // A rejected value must still be used up by its option: "0x10" after --speed may not turn up
    // again as a positional word.
    EXPECT_TRUE(args.Positional().empty());
    EXPECT_EQ(!args.failed(), c.ok) << args.error();
    if (!c.ok) {
      EXPECT_EQ(args.error().rfind(c.error, 0), 0u) << args.error();
    }
  }
}

// Only the first "--" is a separator. In the second row -y is set by the word before it, and the
// words after it, a second "--" included, come back unchanged as positional.
TEST(Args, DoubleDashEndsTheOptions) {
  struct Case {
    std::vector<std::string> words;
    std::string output;                   // -o's value
    bool flag;                            // -y
    std::vector<std::string> positional;
    bool failed;
  } cases[] = {
      {{"-o", "out.mkv", "--", "-dash.mp4"}, "out.mkv", false, {"-dash.mp4"}, false},
      {{"-y", "--", "-y", "--", "-o"}, "", true, {"-y", "--", "-o"}, false},
      {{"in.mp4", "--"}, "", false, {"in.mp4"}, false},
      {{"--", "-o", "out.mkv"}, "", false, {"-o", "out.mkv"}, false},
      // Before "--", an unknown option is still one; a negative number is a word.
      {{"-x", "--", "a"}, "", false, {"a"}, true},
      {{"-5", "--", "a"}, "", false, {"-5", "a"}, false},
      // An option's value is taken before the words are split.
      {{"-o", "--"}, "", false, {}, true},
  };
  for (const Case& c : cases) {
    Args args(c.words);
    // The options are read before the positional words, and failed() is asked last so that it
    // covers errors from all the calls above.
    const std::optional<std::string> output = args.Value("-o");
    // An absent -o and an empty value look alike here; the failed column tells a bad command line
    // from one without -o.
    EXPECT_EQ(output.value_or(""), c.output);
    EXPECT_EQ(args.Flag("-y"), c.flag);
    EXPECT_EQ(args.Positional(), c.positional);
    EXPECT_EQ(args.failed(), c.failed) << args.error();
  }
  EXPECT_EQ(Args({"a"}).PositionalNote(), "");
  // Here -o follows "--" and is therefore a plain word. Only the phrase "after --" is checked,
  // which leaves the rest of the note free to change.
  EXPECT_NE(Args({"--", "a", "-o", "b"}).PositionalNote().find("after --"), std::string::npos);
}

}  // namespace
}  // namespace velmo
