#include "commandline/CommandLineParser.h"

#include <algorithm>
#include <iostream>

#include "commandline/Documents.h"
#include "commandline/NearestName.h"

namespace {

// The name an option goes by in messages: its first long name, else its first name.
std::string ShownName(const std::string& Names) {
  std::vector<std::string> Parts;
  size_t Start = 0;
  while (Start <= Names.size()) {
    const size_t Comma = std::min(Names.find(',', Start), Names.size());
    Parts.push_back(Names.substr(Start, Comma - Start));
    Start = Comma + 1;
  }
  for (const std::string& Part : Parts)
    if (Part.rfind("--", 0) == 0) return Part;
  return Parts.front();
}

// A value as quoted back in a message: at most 60 bytes, control characters shown as '?'.
std::string Quoted(const std::string& Value) {
  std::string Out = Value.size() > 60 ? Value.substr(0, 57) + "..." : Value;
  for (char& C : Out)
    if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F) C = '?';
  return Out;
}

std::string Refused(const std::string& Name, const std::string& Takes, const std::string& Value) {
  return Name + " takes " + Takes + " (got " + (Value.empty() ? "an empty value" : Quoted(Value)) + ")";
}

// What an option of free text takes, said by its kind of value.
std::string TakesOfKind(TValueKind Kind, const std::string& ValueName) {
  switch (Kind) {
  case TValueKind::File:
    return "a file name";
  case TValueKind::Directory:
    return "a folder name";
  case TValueKind::Url:
    return "an address";
  default:
    return ValueName;
  }
}

// The text of a CLI11 error up to the first ':' or blank, the option or argument it names.
std::string NamedIn(const std::string& Message) {
  return Message.substr(0, Message.find_first_of(": "));
}

// The option of Command or of a command above it that goes by Name ("--depth", "-o", "URL").
const CLI::Option* FindOption(const CLI::App& Command, const std::string& Name) {
  for (const CLI::App* At = &Command; At != nullptr; At = At->get_parent())
    for (const CLI::Option* Option : At->get_options())
      if (Option->check_name(Name) || (Option->get_positional() && Option->get_name(true) == Name)) return Option;
  return nullptr;
}

std::vector<std::string> SubcommandNames(const CLI::App& Command) {
  std::vector<std::string> Names;
  for (const CLI::App* Sub : Command.get_subcommands([](const CLI::App*) { return true; }))
    Names.push_back(Sub->get_name());
  return Names;
}

}  // namespace

std::string WholeNumberTakes(int64_t Min, int64_t Max) {
  if (Max >= INT32_MAX) return "a whole number of " + std::to_string(Min) + " or more";
  if (Min <= INT32_MIN) return "a whole number of at most " + std::to_string(Max);
  return "a whole number from " + std::to_string(Min) + " to " + std::to_string(Max);
}

std::optional<double> ParseDecimal(const std::string& Text, double Min) {
  if (Text.empty() || Text.find_first_not_of("0123456789.") != std::string::npos ||
      Text.find('.') != Text.rfind('.') || Text == "." || Text.size() > 30)
    return std::nullopt;
  const double Number = std::stod(Text);
  if (Number < Min) return std::nullopt;
  return Number;
}

std::optional<int64_t> ParseWhole(const std::string& Text, int64_t Min, int64_t Max) {
  const bool Negative = !Text.empty() && Text[0] == '-';
  const size_t Start = Negative ? 1 : 0;
  if (Text.size() == Start || Text.size() - Start > 18 ||
      Text.find_first_not_of("0123456789", Start) != std::string::npos)
    return std::nullopt;
  const int64_t Magnitude = std::stoll(Text.substr(Start));
  const int64_t Number = Negative ? -Magnitude : Magnitude;
  if (Number < Min || Number > Max) return std::nullopt;
  return Number;
}

std::string CommandPath(const CLI::App& Command) {
  std::string Path = Command.get_name();
  for (const CLI::App* Parent = Command.get_parent(); Parent != nullptr; Parent = Parent->get_parent())
    Path = Parent->get_name() + " " + Path;
  return Path;
}

// ---------------------------------------------------------------------------------------------------
// Definitions

TCommand TCommand::Subcommand(const std::string& Name, const std::string& Description) const {
  CLI::App* Sub = Command->add_subcommand(Name, Description);
  // Each command's footer is its own, not a copy of the one above it.
  Sub->footer("");
  return TCommand(*Parser, *Sub);
}

CLI::Option* TCommand::Flag(const std::string& Names, bool& To, const std::string& Help) const {
  CLI::Option* Option = Command->add_flag(Names, To, Help);
  Parser->Infos[Option] = {"no value", TValueKind::Text, {}};
  return Option;
}

CLI::Option* TCommand::Text(const std::string& Names, std::string& To, const std::string& ValueName,
                            const std::string& Help, TValueKind Kind) const {
  return Value(Names, ValueName, TakesOfKind(Kind, ValueName), Help, Kind, [&To](const std::string& Text) {
    To = Text;
    return true;
  });
}

CLI::Option* TCommand::TextList(const std::string& Names, std::vector<std::string>& To, const std::string& ValueName,
                                const std::string& Help, TValueKind Kind, char Delimiter,
                                std::function<bool(const std::string&)> Accept, const std::string& Takes) const {
  const std::string Name = ShownName(Names);
  CLI::Option* Option = Command->add_option_function<std::vector<std::string>>(
      Names,
      [&To, Accept, Name, Takes](const std::vector<std::string>& Values) {
        for (const std::string& Value : Values) {
          if (Accept && !Accept(Value)) throw TUsageError(Refused(Name, Takes, Value));
          To.push_back(Value);
        }
      },
      Help);
  if (Option->nonpositional()) {
    // One value a time, the words after it left to the arguments.
    Option->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->option_text(ValueName);
    if (Delimiter != '\0') Option->delimiter(Delimiter);
  } else {
    Option->type_name("");
  }
  Parser->Infos[Option] = {Takes.empty() ? TakesOfKind(Kind, ValueName) : Takes, Kind, {}};
  return Option;
}

CLI::Option* TCommand::Value(const std::string& Names, const std::string& ValueName, const std::string& Takes,
                             const std::string& Help, TValueKind Kind,
                             std::function<bool(const std::string&)> Accept) const {
  const std::string Name = ShownName(Names);
  CLI::Option* Option = Command->add_option_function<std::string>(
      Names,
      [Accept = std::move(Accept), Name, Takes](const std::string& Value) {
        if (!Accept(Value)) throw TUsageError(Refused(Name, Takes, Value));
      },
      Help);
  if (Option->nonpositional()) {
    Option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)->option_text(ValueName);
  } else {
    Option->type_name("");
  }
  Parser->Infos[Option] = {Takes, Kind, {}};
  return Option;
}

std::string TCommand::JoinChoices(const std::vector<std::string>& Names, const std::string& Between,
                                  const std::string& Last) {
  std::string Joined;
  for (size_t I = 0; I < Names.size(); ++I) {
    if (I > 0) Joined += !Last.empty() && I + 1 == Names.size() ? Last : Between;
    Joined += Names[I];
  }
  return Joined;
}

void TCommand::SetChoices(CLI::Option* Option, std::vector<std::string> Choices) const {
  Parser->Infos[Option].Choices = std::move(Choices);
}

// ---------------------------------------------------------------------------------------------------
// Parsing

TCommandLineParser::TCommandLineParser(std::string Program, const std::string& Description,
                                       const std::string& VersionText)
    : ProgramName(std::move(Program)), Version(VersionText), App(std::make_unique<CLI::App>(Description, ProgramName)) {
  App->set_version_flag("--version", VersionText, "Print the version and exit");
  App->set_help_flag("-h,--help", "Print this help and exit");
  // The program's options may also come after a command's name.
  App->fallthrough();
}

const TOptionInfo* TCommandLineParser::Info(const CLI::Option* Option) const {
  const auto Found = Infos.find(Option);
  return Found == Infos.end() ? nullptr : &Found->second;
}

const CLI::App& TCommandLineParser::ChosenCommand() const {
  const CLI::App* Command = App.get();
  for (std::vector<CLI::App*> Chosen = Command->get_subcommands(); !Chosen.empty(); Chosen = Chosen.front()->get_subcommands())
    Command = Chosen.front();
  return *Command;
}

int TCommandLineParser::Parse(int Argc, const char* const* Argv) {
  return Parse(std::vector<std::string>(Argv + std::min(Argc, 1), Argv + Argc), std::cout, std::cerr);
}

int TCommandLineParser::Parse(const std::vector<std::string>& Given, std::ostream& Out, std::ostream& Err,
                              bool AllowExtras) {
  std::vector<std::string> Arguments = Given;
  for (std::string& Word : Arguments) {
    if (Word == "--") break;
    for (const auto& [Alias, Option] : Aliases)
      if (Word == Alias) Word = Option;
  }
  if (!Arguments.empty() && Arguments.front() == "--generate-docs") {
    if (Arguments.size() != 2) {
      Err << ProgramName << ": --generate-docs takes the folder to write into\n";
      return ExitUsage;
    }
    WriteDocuments(*this, Arguments[1]);
    return 0;
  }
  App->allow_extras(AllowExtras);
  if (!AllowExtras)
    if (const std::string Unknown = UnknownWord(Arguments); !Unknown.empty()) {
      Err << ProgramName << ": " << Unknown << "\n";
      return ExitUsage;
    }
  try {
    std::vector<std::string> Reversed(Arguments.rbegin(), Arguments.rend());
    App->parse(Reversed);
  } catch (const CLI::ParseError& Error) {
    if (Error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return App->exit(Error, Out, Err);
    Err << ProgramName << ": " << UsageMessage(Error, Arguments) << "\n";
    return ExitUsage;
  } catch (const TUsageError& Error) {
    Err << ProgramName << ": " << Error.what() << "\n";
    return ExitUsage;
  }
  return -1;
}

// A word where a command's name belongs that names none of them, with the nearest one; empty when
// every such word names a command. Options are stepped over with their values.
std::string TCommandLineParser::UnknownWord(const std::vector<std::string>& Arguments) const {
  const CLI::App* Command = App.get();
  for (size_t I = 0; I < Arguments.size(); ++I) {
    const std::string& Word = Arguments[I];
    if (Word == "--") break;
    if (Word.size() > 1 && Word[0] == '-') {
      // An unknown option is the parser's to report, with the name it was meant to be.
      const CLI::Option* Option = FindOption(*Command, Word.substr(0, Word.find('=')));
      if (Option == nullptr) break;
      if (Word.find('=') == std::string::npos && TakesValue(Option)) ++I;
      continue;
    }
    const std::vector<std::string> Names = SubcommandNames(*Command);
    if (Names.empty()) break;
    const std::vector<const CLI::App*> Named =
        Command->get_subcommands([&Word](const CLI::App* Sub) { return Sub->check_name(Word); });
    if (!Named.empty()) {
      Command = Named.front();
      continue;
    }
    if (!Command->get_options([](const CLI::Option* Option) { return Option->get_positional(); }).empty()) break;
    const std::string Nearest = NearestName(Word, Names);
    return "unknown command " + Quoted(Word) +
           (Nearest.empty() ? " (see " + CommandPath(*Command) + " --help)"
                            : " (did you mean " + CommandPath(*Command) + " " + Nearest + "?)");
  }
  return "";
}

std::string TCommandLineParser::UsageMessage(const CLI::ParseError& Error, const std::vector<std::string>&) const {
  const CLI::App& Command = ChosenCommand();
  const std::string SeeHelp = " (see " + CommandPath(Command) + " --help)";
  const std::string Message = Error.what();

  if (dynamic_cast<const CLI::ExtrasError*>(&Error) != nullptr) {
    std::vector<std::string> Left = Command.remaining();
    if (Left.empty()) Left = App->remaining();
    std::string Word = Left.empty() ? "" : Left.front();
    for (const std::string& Arg : Left)
      if (Arg.size() > 1 && Arg[0] == '-') {
        Word = Arg;
        break;
      }
    if (Word.size() < 2 || Word[0] != '-') return "unexpected argument " + Quoted(Word) + SeeHelp;
    const std::string Name = Word.substr(0, Word.find('='));
    std::vector<std::string> Names;
    for (const CLI::App* At = &Command; At != nullptr; At = At->get_parent())
      for (const CLI::Option* Option : At->get_options()) {
        for (const std::string& Long : Option->get_lnames()) Names.push_back("--" + Long);
        for (const std::string& Short : Option->get_snames()) Names.push_back("-" + Short);
      }
    const std::string Nearest = NearestName(Name, Names);
    return "unknown option " + Quoted(Name) + (Nearest.empty() ? SeeHelp : " (did you mean " + Nearest + "?)");
  }

  if (dynamic_cast<const CLI::ArgumentMismatch*>(&Error) != nullptr ||
      dynamic_cast<const CLI::ConversionError*>(&Error) != nullptr) {
    const std::string Converting = "Could not convert: ";
    const std::string Name = NamedIn(Message.rfind(Converting, 0) == 0 ? Message.substr(Converting.size()) : Message);
    if (const CLI::Option* Option = FindOption(Command, Name); Option != nullptr) {
      if (!TakesValue(Option)) return Name + " takes no value";
      if (const TOptionInfo* Info = this->Info(Option); Info != nullptr) {
        if (Message.find("At Most") != std::string::npos || Message.find("Expected exactly") != std::string::npos)
          return "one " + Name + " at most" + SeeHelp;
        return Name + " takes " + Info->Takes + " (none given)";
      }
    }
    return Message;
  }

  if (dynamic_cast<const CLI::RequiredError*>(&Error) != nullptr) {
    if (Message.rfind("A subcommand", 0) == 0 || Message.find("subcommands") != std::string::npos)
      return CommandPath(Command) + " needs a command: " + TCommand::JoinChoices(SubcommandNames(Command), ", ", " or ") +
             SeeHelp;
    const std::string Name = Message.substr(0, Message.find(" is required"));
    return CommandPath(Command) + " needs " + Name + SeeHelp;
  }

  if (dynamic_cast<const CLI::ExcludesError*>(&Error) != nullptr) {
    const size_t Excludes = Message.find(" excludes ");
    if (Excludes != std::string::npos)
      return Message.substr(0, Excludes) + " and " + Message.substr(Excludes + 10) + " cannot go together";
  }
  std::string Lower = Message;
  if (!Lower.empty() && Lower[0] >= 'A' && Lower[0] <= 'Z') Lower[0] = static_cast<char>(Lower[0] - 'A' + 'a');
  return Lower;
}
