/*
 * Checks tvu_parse_command_line, which fills a tvu_run_settings from argv and prints help or a
 * complaint to standard output. Each argument's first word is compared without case against -h,
 * -v, -q and -a. -h prints the usage and returns 0 at once; an unknown word prints the sorry line
 * before the usage and also returns 0, and flags seen earlier stay set. A null argument or the end
 * of argc stops the scan with 1, and program_path points at argument 0.
 */
#include "talvex/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stdout_capture.h"

namespace {

// Builds the expected help text: one line per option, each carrying the program path, then an
// empty line.
std::string usage(const std::string& program) {
  return "Usage:  " + program + " [-h]       - this help\n" +
         "Usage:  " + program + " [-v]       - be more verbose\n" +
         "Usage:  " + program + " [-q]       - don't display certain startup messages\n" +
         "Usage:  " + program + " [-a]       - run with admin permissions\n" +
         "\n";
}

const std::string unknown = "Sorry, unknown option.\n\n";

TEST(CommandLine, OptionsAndWhatTheyPrint) {
  const std::string program = "C:\\Talvex\\talvex-updater.exe";
  const struct {
    const char* name;
    std::vector<const char*> args;  // after argument 0; a null entry is passed as a null argument
    int expected_result;
    tvu_run_settings expected;  // program_path not compared here
    std::string expected_output;
  } cases[] = {
      {"no options", {}, 1, {0, 0, 0, nullptr}, ""},
      {"-v", {"-v"}, 1, {1, 0, 0, nullptr}, ""},
      {"-V selects verbose", {"-V"}, 1, {1, 0, 0, nullptr}, ""},
      {"-v and more text in one argument", {"-v text"}, 1, {1, 0, 0, nullptr}, ""},
      {"-v and a tab", {"-v\tx"}, 1, {1, 0, 0, nullptr}, ""},
      {"all flags", {"-q", "-A", "-v"}, 1, {1, 1, 1, nullptr}, ""},
      {"repeats are harmless", {"-q", "-Q", "-q"}, 1, {0, 1, 0, nullptr}, ""},
      {"-h", {"-h"}, 0, {0, 0, 0, nullptr}, usage(program)},
      {"-H", {"-H"}, 0, {0, 0, 0, nullptr}, usage(program)},
      {"-h stops the scan at once", {"-h", "-x"}, 0, {0, 0, 0, nullptr}, usage(program)},
      {"options before -h are taken", {"-v", "-h", "-q"}, 0, {1, 0, 0, nullptr}, usage(program)},
      {"-q then -x", {"-q", "-x"}, 0, {0, 1, 0, nullptr}, unknown + usage(program)},
      {"unknown stops the scan", {"-x", "-v"}, 0, {0, 0, 0, nullptr}, unknown + usage(program)},
      {"-vv", {"-vv"}, 0, {0, 0, 0, nullptr}, unknown + usage(program)},
      {"a carriage return is part of the word", {"-v\r"}, 0, {0, 0, 0, nullptr}, unknown + usage(program)},
      {"a leading blank leaves an empty word", {" -v"}, 0, {0, 0, 0, nullptr}, unknown + usage(program)},
      {"an empty argument", {""}, 0, {0, 0, 0, nullptr}, unknown + usage(program)},
      {"a null argument ends the scan", {"-v", nullptr, "-x"}, 1, {1, 0, 0, nullptr}, ""},
      {"a null first argument", {nullptr, "-h"}, 1, {0, 0, 0, nullptr}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> argv = {program.c_str()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Value-initialised settings start with every flag 0, so any 1 after the call was set by the
    // parser.
    tvu_run_settings settings{};
    int result;
    std::string output;
    {
      // The capture is scoped, so its text is taken before the checks run.
      stdout_capture out;
      result = tvu_parse_command_line(static_cast<int>(argv.size()), argv.data(), &settings);
      output = out.text();
    }
    EXPECT_EQ(c.expected_result, result);
    EXPECT_EQ(c.expected.verbose, settings.verbose);
    EXPECT_EQ(c.expected.quiet, settings.quiet);
    EXPECT_EQ(c.expected.admin, settings.admin);
    // program_path is compared as a pointer: the parser stores argv[0] itself rather than a copy.
    EXPECT_EQ(program.c_str(), settings.program_path);
    EXPECT_EQ(c.expected_output, output);
  }
}

// An argc of 2 hides the -x at index 2, so the call returns 1 having read only -v.
TEST(CommandLine, ArgumentsBeyondArgcAreNotRead) {
  const char* argv[] = {"updater", "-v", "-x"};
  tvu_run_settings settings{};
  EXPECT_EQ(1, tvu_parse_command_line(2, argv, &settings));
  EXPECT_EQ(1, settings.verbose);
}

}  // namespace
