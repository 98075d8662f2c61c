// The command line of a program, defined once. Every command, option and argument is declared through
// TCommand, which puts it into the program's CLI11 parser and remembers what its value is. From that one
// definition come the parser and its messages in our own words, --help, the manual pages and the shell
// completions (Documents.h): an option added here shows up in all of them.
//
// Adding an option is one call in the program's definition, e.g.
//   Crawl.Whole("--depth", O.Depth, 0, MaxWhole<int32_t>, "Greatest link depth fetched (default 0: no limit)");
//   Fetch.Text("-o,--output", O.OutputFile, "FILE", "Write the body to FILE", TValueKind::File);
//   Crawl.Flag("--ignore-robots", O.IgnoreRobots, "Do not read or obey the site's robots.txt");
//   Crawl.TextList("--header", O.Headers, "'NAME: VALUE'", "Send this header with every request", ...);
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// What an option's value is, for the completions (a file name, a choice...) and the manual pages.
enum class TValueKind { Text, File, Directory, Url, Number, Choice };

// What one option or argument takes, beside what CLI11 keeps of it.
struct TOptionInfo {
  std::string Takes;                 // ends "--depth takes ...": "a whole number of 0 or more"
  TValueKind Kind = TValueKind::Text;
  std::vector<std::string> Choices;  // TValueKind::Choice: the names allowed, in order
};

// A command line that a program refuses: one line naming the option and what it takes, without the
// program's name ("--depth takes a whole number of 0 or more (got -1)").
class TUsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The largest value of an integer type that a whole-number option may reach by default.
template <class Int>
inline constexpr int64_t MaxWhole = static_cast<int64_t>(std::numeric_limits<Int>::max() > INT64_MAX
                                                             ? INT64_MAX
                                                             : std::numeric_limits<Int>::max());

// "a whole number of 0 or more", "a whole number from 1 to 64", "a whole number of at most 9".
std::string WholeNumberTakes(int64_t Min, int64_t Max);
// Text as a whole number from Min to Max (decimal digits, an optional minus sign); nothing for
// anything else, an overflow included.
std::optional<int64_t> ParseWhole(const std::string& Text, int64_t Min, int64_t Max);

// Text as a number of Min or more in decimal notation ("120", "0.5"); nothing for anything else.
std::optional<double> ParseDecimal(const std::string& Text, double Min);

class TCommandLineParser;

// One command of a program (the program itself, or one of its subcommands) as it is being defined.
// A cheap handle: copies name the same command.
class TCommand {
public:
  TCommand(TCommandLineParser& Parser, CLI::App& App) : Parser(&Parser), Command(&App) {}

  CLI::App& App() const { return *Command; }

  // A subcommand of this one.
  TCommand Subcommand(const std::string& Name, const std::string& Description) const;

  // An option without a value.
  CLI::Option* Flag(const std::string& Names, bool& To, const std::string& Help) const;
  // An option or (for a name without dashes) an argument that takes any text. Given twice, the last
  // one counts.
  CLI::Option* Text(const std::string& Names, std::string& To, const std::string& ValueName, const std::string& Help,
                    TValueKind Kind = TValueKind::Text) const;
  // An option that may be given several times (or, with Delimiter, a list in one value), or an argument
  // that takes every word left: each value is appended. Accept, when given, refuses a value by returning
  // false, and Takes then says what a value must be.
  CLI::Option* TextList(const std::string& Names, std::vector<std::string>& To, const std::string& ValueName,
                        const std::string& Help, TValueKind Kind = TValueKind::Text, char Delimiter = '\0',
                        std::function<bool(const std::string&)> Accept = {}, const std::string& Takes = "") const;
  // A whole number from Min to Max.
  template <class Int>
  CLI::Option* Whole(const std::string& Names, Int& To, int64_t Min, int64_t Max, const std::string& Help,
                     const std::string& ValueName = "N") const {
    return Value(Names, ValueName, WholeNumberTakes(Min, Max), Help, TValueKind::Number,
                 [&To, Min, Max](const std::string& Text) {
                   const std::optional<int64_t> Number = ParseWhole(Text, Min, Max);
                   if (Number) To = static_cast<Int>(*Number);
                   return Number.has_value();
                 });
  }
  // A number of Min or more, fractions allowed.
  CLI::Option* Decimal(const std::string& Names, double& To, double Min, const std::string& Help,
                       const std::string& ValueName = "N") const {
    return Value(Names, ValueName, "a number of " + WholeNumberText(Min) + " or more", Help, TValueKind::Number,
                 [&To, Min](const std::string& Text) {
                   const std::optional<double> Number = ParseDecimal(Text, Min);
                   if (Number) To = *Number;
                   return Number.has_value();
                 });
  }
  // A time of 1 ms or more, in milliseconds.
  CLI::Option* Duration(const std::string& Names, std::chrono::milliseconds& To, const std::string& Help) const {
    return Value(Names, "MS", WholeNumberTakes(1, MaxWhole<int32_t>), Help, TValueKind::Number,
                 [&To](const std::string& Text) {
                   const std::optional<int64_t> Ms = ParseWhole(Text, 1, MaxWhole<int32_t>);
                   if (Ms) To = std::chrono::milliseconds(*Ms);
                   return Ms.has_value();
                 });
  }
  // One of Names, each standing for a value of T.
  template <class T>
  CLI::Option* Choice(const std::string& OptionNames, T& To, std::vector<std::pair<std::string, T>> Names,
                      const std::string& Help) const {
    std::vector<std::string> Allowed;
    for (const auto& Name : Names) Allowed.push_back(Name.first);
    CLI::Option* Option = Value(OptionNames, JoinChoices(Allowed, "|"), JoinChoices(Allowed, ", ", " or "), Help,
                                TValueKind::Choice, [&To, Names = std::move(Names)](const std::string& Text) {
                                  for (const auto& [Name, Choice] : Names)
                                    if (Name == Text) {
                                      To = Choice;
                                      return true;
                                    }
                                  return false;
                                });
    SetChoices(Option, std::move(Allowed));
    return Option;
  }
  // The general form: a value that Accept checks and stores, returning false to refuse it; Takes says
  // what the value must be (it ends the sentence "--name takes ...").
  CLI::Option* Value(const std::string& Names, const std::string& ValueName, const std::string& Takes,
                     const std::string& Help, TValueKind Kind, std::function<bool(const std::string&)> Accept) const;

  // "a", "a or b", "a, b or c" (Last: " or "), or the names joined by Between alone.
  static std::string JoinChoices(const std::vector<std::string>& Names, const std::string& Between,
                                 const std::string& Last = "");

private:
  static std::string WholeNumberText(double Number) { return std::to_string(static_cast<int64_t>(Number)); }
  void SetChoices(CLI::Option* Option, std::vector<std::string> Choices) const;

  TCommandLineParser* Parser;
  CLI::App* Command;
};

// A program's whole command line: its CLI11 parser, what each option takes, and the texts of its
// manual pages beyond the options.
class TCommandLineParser {
public:
  static constexpr int ExitUsage = 2;

  // Program: the name it is installed as; Description: one line of what it is; Version: the line that
  // --version prints.
  TCommandLineParser(std::string Program, const std::string& Description, const std::string& VersionText);
  TCommandLineParser(const TCommandLineParser&) = delete;
  TCommandLineParser& operator=(const TCommandLineParser&) = delete;

  TCommand Root() { return TCommand(*this, *App); }
  const CLI::App& RootApp() const { return *App; }
  CLI::App& RootApp() { return *App; }
  const std::string& Program() const { return ProgramName; }
  const std::string& VersionLine() const { return Version; }

  // What the manual pages say beyond the options: sections such as FILES or EXIT STATUS (plain text;
  // paragraphs split by blank lines, lines beginning with two blanks kept as they are), and the other
  // manual pages to see ("webtk", or with its section, "systemd.exec(5)").
  void AddManSection(const std::string& Title, const std::string& Text) { ManSections.emplace_back(Title, Text); }
  void SeeAlso(std::vector<std::string> Pages) { OtherPages = std::move(Pages); }
  const std::vector<std::pair<std::string, std::string>>& Sections() const { return ManSections; }
  const std::vector<std::string>& OtherManPages() const { return OtherPages; }

  // A word that stands for an option where CLI11 cannot name it so (wget's "-np", one dash and two
  // letters, for "--no-parent"): the word, given whole before any "--", is read as Option.
  void AddAlias(std::string Word, std::string Option) { Aliases.emplace_back(std::move(Word), std::move(Option)); }

  // What an option or argument takes; nothing for --help and --version.
  const TOptionInfo* Info(const CLI::Option* Option) const;

  // Reads Arguments (without the program's name). Returns -1 when the program is to run on; else the
  // exit code after --help or --version (printed to Out) or a refused command line (one line
  // "PROGRAM: why" to Err, exit code 2). "--generate-docs DIR", the build's own use, writes the manual
  // pages and completions into DIR (Documents.h) and returns 0. With AllowExtras, words that no option
  // or argument takes are let through (Extras() holds them).
  int Parse(const std::vector<std::string>& Arguments, std::ostream& Out, std::ostream& Err, bool AllowExtras = false);
  int Parse(int Argc, const char* const* Argv);
  std::vector<std::string> Extras() const { return App->remaining(); }

  // The deepest command that the last Parse chose (the program itself when none).
  const CLI::App& ChosenCommand() const;

private:
  friend class TCommand;
  std::string UsageMessage(const CLI::ParseError& Error, const std::vector<std::string>& Arguments) const;
  std::string UnknownWord(const std::vector<std::string>& Arguments) const;

  const std::string ProgramName;
  const std::string Version;
  std::unique_ptr<CLI::App> App;
  std::map<const CLI::Option*, TOptionInfo> Infos;
  std::vector<std::pair<std::string, std::string>> ManSections;
  std::vector<std::string> OtherPages;
  std::vector<std::pair<std::string, std::string>> Aliases;
};

// Whether an option takes a value (a flag does not).
inline bool TakesValue(const CLI::Option* Option) { return Option->get_expected_max() > 0; }

// The full name of a command, "webtk queue status".
std::string CommandPath(const CLI::App& Command);
