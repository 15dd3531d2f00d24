// CommandLine: what the three programs (quellmoor-serverd, quellmoorctl,
// quellmoor-map) share in reading their command line and in main(): one
// getopt_long scan with the same error texts, and the answers to --help,
// --version and a wrong command line with the same exit statuses.
#pragma once

#include <getopt.h>

#include <optional>
#include <string>
#include <vector>

// What a command line asks for before the program's own work.
enum class CommandLineAction { kRun, kHelp, kVersion, kUsageError };

// One getopt_long pass over `args` (args[0] is the program's name). getopt
// prints nothing itself; a missing value is told apart from an unknown
// option. `shortOptions` starts with "+" to end the options at the first
// other word, else the words may stand between the options.
class OptionScan {
 public:
  OptionScan(const std::vector<std::string>& args, std::vector<option> longOptions, const char* shortOptions);
  OptionScan(const OptionScan&) = delete;
  OptionScan& operator=(const OptionScan&) = delete;

  // The next option's id (its `val`), or -1 when the options are over.
  // For an unknown option or a missing value it is -1 too, and error() says
  // which, as one line.
  int Next();
  // The value of the option Next() returned ("" without one).
  const std::string& value() const { return value_; }
  // Set when the scan stopped at a wrong option: "--port needs a value" or
  // "unknown option '--colour'".
  const std::string& error() const { return error_; }
  // The wrong option as written ("-x", "--colour"), and whether it was only
  // its value that was missing.
  const std::string& wrongName() const { return wrongName_; }
  bool missingValue() const { return missingValue_; }
  // The words that are not options, once Next() returned -1.
  std::vector<std::string> Rest() const;

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
  std::vector<option> options_;
  std::string shortOptions_;
  std::string value_;
  std::string error_;
  std::string wrongName_;
  bool missingValue_ = false;
};

// The common part of main() after the command line was read: prints the
// usage text for kHelp, "PROGRAM VERSION" for kVersion, and for
// kUsageError "PROGRAM: ERROR" and a hint at --help on stderr. The exit
// status to end with (0, or `usageExit` for a wrong command line), or none
// when the program is to run.
std::optional<int> AnswerCommandLine(CommandLineAction action, const std::string& program, const char* name,
                                     const char* version, const std::string& usage, const std::string& error,
                                     int usageExit);

// args[0], or `fallback` when the system gave no program name.
std::string ProgramName(const std::vector<std::string>& args, const char* fallback);
