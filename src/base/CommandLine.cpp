#include "base/CommandLine.h"

#include <cstdio>

OptionScan::OptionScan(const std::vector<std::string>& args, std::vector<option> longOptions, const char* shortOptions)
    : words_(args), options_(std::move(longOptions)), shortOptions_(shortOptions) {
  if (words_.empty()) words_.emplace_back("program");
  // getopt_long wants writable C strings; it may reorder the pointers.
  for (std::string& word : words_) argv_.push_back(word.data());
  argv_.push_back(nullptr);
  options_.push_back(option{nullptr, 0, nullptr, 0});
  // A fresh scan (optind 0 also resets getopt's state within a word).
  optind = 0;
  opterr = 0;
}

int OptionScan::Next() {
  const int argc = static_cast<int>(argv_.size()) - 1;
  const int id = ::getopt_long(argc, argv_.data(), shortOptions_.c_str(), options_.data(), nullptr);
  value_ = optarg ? optarg : "";
  if (id != ':' && id != '?') return id;
  // The option as it was written: "-x" for a short one (glibc sets optopt
  // to a long option's id, never a byte, or to 0 when it is unknown), else
  // the word up to any '='.
  const bool isShort = optopt > 0 && optopt < 256;
  wrongName_ = isShort ? std::string("-") + static_cast<char>(optopt) : std::string(argv_[optind - 1]);
  if (!isShort) wrongName_ = wrongName_.substr(0, wrongName_.find('='));
  missingValue_ = id == ':';
  error_ = missingValue_ ? wrongName_ + " needs a value" : "unknown option '" + wrongName_ + "'";
  return -1;
}

std::vector<std::string> OptionScan::Rest() const {
  return std::vector<std::string>(argv_.begin() + optind, argv_.end() - 1);
}

std::optional<int> AnswerCommandLine(CommandLineAction action, const std::string& program, const char* name,
                                     const char* version, const std::string& usage, const std::string& error,
                                     int usageExit) {
  switch (action) {
    case CommandLineAction::kHelp:
      std::fputs(usage.c_str(), stdout);
      return 0;
    case CommandLineAction::kVersion:
      std::printf("%s %s\n", name, version);
      return 0;
    case CommandLineAction::kUsageError:
      std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.c_str(), error.c_str(), program.c_str());
      return usageExit;
    case CommandLineAction::kRun:
      break;
  }
  return std::nullopt;
}

std::string ProgramName(const std::vector<std::string>& args, const char* fallback) {
  return args.empty() ? std::string(fallback) : args[0];
}
