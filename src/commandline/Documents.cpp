/*
 * Turns one parser definition into manual pages and into bash, zsh and fish completions.
 * MakeDocuments builds each text in memory under a relative path, and WriteDocuments puts the
 * results on disk. The generators walk CLI11's tree of commands through the small helpers at the
 * top, and get an option's kind and choices from Parser.Info. They only read the parser, so
 * commands, options, manual sections and other pages have to be declared before they run. Text is
 * escaped for its target format at the point where it is put into the output, and once only.
 */
#include "commandline/Documents.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "commandline/CommandLineParser.h"

namespace {

using TOptions = std::vector<const CLI::Option*>;

// The overload with a filter goes through the commands that are defined; without one, CLI11 gives
// those chosen by the last parse, which would make the documents depend on a command line.
std::vector<const CLI::App*> Subcommands(const CLI::App& Command) {
  return Command.get_subcommands([](const CLI::App*) { return true; });
}

// The options a user may give the command itself (hidden ones, in the group "", left out).
TOptions NamedOptions(const CLI::App& Command) {
  return Command.get_options(
      [](const CLI::Option* Option) { return Option->nonpositional() && !Option->get_group().empty(); });
}

// Keeps the order of definition, which the synopsis shows and from which ZshFunction counts
// positions.
TOptions Arguments(const CLI::App& Command) {
  return Command.get_options([](const CLI::Option* Option) { return Option->get_positional(); });
}

// The options of the commands above Command, which may be given after its name too (--help and
// --version, which every command has of its own, left out).
TOptions InheritedOptions(const CLI::App& Command) {
  // Goes from the nearest parent up to the program, so for "webtk queue status" the options of
  // "webtk queue" come before those of "webtk". The program itself has no parent and gets an empty
  // list.
  TOptions Options;
  for (const CLI::App* Parent = Command.get_parent(); Parent != nullptr; Parent = Parent->get_parent())
    for (const CLI::Option* Option : NamedOptions(*Parent))
      if (Option != Parent->get_help_ptr() && Option != Parent->get_version_ptr()) Options.push_back(Option);
  return Options;
}

// CLI11 keeps names without their dashes, so they are put back here. Short names come first; an
// argument that has only a positional name gives an empty list.
std::vector<std::string> Names(const CLI::Option* Option) {
  std::vector<std::string> Out;
  for (const std::string& Short : Option->get_snames()) Out.push_back("-" + Short);
  for (const std::string& Long : Option->get_lnames()) Out.push_back("--" + Long);
  return Out;
}

// An argument that takes every word left, or an option that may be given again and again.
bool IsList(const CLI::Option* Option) {
  return Option->get_expected_max() > 1 || Option->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll;
}

// Options without an entry, such as --help, count as plain text, so the callers need no null
// check.
TValueKind KindOf(const TCommandLineParser& Parser, const CLI::Option* Option) {
  const TOptionInfo* Info = Parser.Info(Option);
  return Info != nullptr ? Info->Kind : TValueKind::Text;
}

std::vector<std::string> ChoicesOf(const TCommandLineParser& Parser, const CLI::Option* Option) {
  const TOptionInfo* Info = Parser.Info(Option);
  return Info != nullptr ? Info->Choices : std::vector<std::string>{};
}

std::string Joined(const std::vector<std::string>& Words, const std::string& Between) {
  return TCommand::JoinChoices(Words, Between);
}

// "webtk queue status" as a file name, "webtk-queue-status", or (Between '_') a function name,
// "webtk_queue_status".
std::string Dashed(const CLI::App& Command, char Between = '-') {
  // Dashes inside a command's own name are replaced too: with '_' a program "a-b" and its command
  // "c" give "a_b_c", usable in a function name. Places that refer to the same page or function
  // must pass the same Between, or the names no longer meet.
  std::string Path = CommandPath(Command);
  for (char& C : Path)
    if (C == ' ' || C == '-') C = Between;
  return Path;
}

// ---------------------------------------------------------------------------------------------------
// Manual pages (man(7) macros)

// Running text for roff: backslashes and minus signs escaped, no line taken for a request.
std::string Roff(const std::string& Text) {
  // Must see plain text only: font changes such as \fB are added around its result, since a
  // backslash passed in comes out as \e. For example ".netrc - x" becomes "\&.netrc \- x", where
  // \& has no width and only keeps the dot from starting a request.
  std::string Out;
  bool LineStart = true;
  for (const char C : Text) {
    if (LineStart && (C == '.' || C == '\'')) Out += "\\&";
    if (C == '\\') Out += "\\e";
    else if (C == '-') Out += "\\-";
    else Out += C;
    LineStart = C == '\n';
  }
  return Out;
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters pass through
// unharmed.
std::string UpperCase(std::string Text) {
  for (char& C : Text)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return Text;
}

// Plain text as paragraphs: blank lines part them, and lines that begin with two blanks (examples)
// are kept as they are.
std::string Paragraphs(const std::string& Text) {
  // Verbatim remembers whether a .nf block is open, and the macros are written only when that
  // changes. "Run:", "  webtk x", "Done" gives "Run:", the opening macros, "webtk x", the closing
  // macros, "Done". A blank line is not indented, so it closes an open block before its .PP.
  std::ostringstream Out;
  std::istringstream Lines(Text);
  std::string Line;
  bool Verbatim = false;
  while (std::getline(Lines, Line)) {
    const bool Indented = Line.rfind("  ", 0) == 0;
    if (Indented != Verbatim) {
      Out << (Indented ? ".PP\n.RS 4\n.nf\n" : ".fi\n.RE\n");
      Verbatim = Indented;
    }
    if (Line.empty()) Out << ".PP\n";
    else Out << Roff(Indented ? Line.substr(2) : Line) << "\n";
  }
  // Text that ends in an example leaves the block open; without this the rest of the page would
  // stay unfilled and indented.
  if (Verbatim) Out << ".fi\n.RE\n";
  return Out.str();
}

// .TP takes the next line as the tag, so all the names and the value stay on one line:
// "-o,--output" with the value FILE reads "-o, --output FILE", names in bold and value in italics.
std::string ManOption(const CLI::Option* Option) {
  std::string Head;
  for (const std::string& Name : Names(Option)) Head += (Head.empty() ? "" : ", ") + ("\\fB" + Roff(Name) + "\\fR");
  if (TakesValue(Option)) Head += " \\fI" + Roff(Option->get_option_text()) + "\\fR";
  return ".TP\n" + Head + "\n" + Roff(Option->get_description()) + "\n";
}

std::string ManArgument(const CLI::Option* Argument) {
  return ".TP\n\\fI" + Roff(Argument->get_name(true)) + "\\fR\n" + Roff(Argument->get_description()) + "\n";
}

// An argument that is not required goes in brackets, with the dots of a list inside them: a
// required URL and an optional list FILE give "[OPTIONS] URL [FILE...]". COMMAND comes last, and
// only if there are commands to name.
std::string Synopsis(const CLI::App& Command) {
  std::string Line = "[\\fIOPTIONS\\fR]";
  for (const CLI::Option* Argument : Arguments(Command)) {
    const std::string Name = "\\fI" + Roff(Argument->get_name(true)) + "\\fR" + (IsList(Argument) ? "..." : "");
    Line += " " + (Argument->get_required() ? Name : "[" + Name + "]");
  }
  if (!Subcommands(Command).empty()) Line += " \\fICOMMAND\\fR";
  return ".B " + Roff(CommandPath(Command)) + "\n" + Line + "\n";
}

// What a command is, without the program's name that its --help line begins with.
std::string Summary(const TCommandLineParser& Parser, const CLI::App& Command) {
  // Only a prefix at the very start is cut: for a program "webtk", "webtk: web tools" becomes "web
  // tools", and a description without the prefix is returned whole.
  const std::string Prefix = Parser.Program() + ": ";
  const std::string Description = Command.get_description();
  return Description.rfind(Prefix, 0) == 0 ? Description.substr(Prefix.size()) : Description;
}

// Text as a sentence: a capital letter first, a full stop at the end.
std::string Sentence(std::string Text) {
  if (!Text.empty() && Text[0] >= 'a' && Text[0] <= 'z') Text[0] = static_cast<char>(Text[0] - 'a' + 'A');
  if (!Text.empty() && Text.back() != '.') Text += '.';
  return Text;
}

// The page of Command (the program or one of its commands); commands below a command's own are
// described in its page.
std::string ManPage(const TCommandLineParser& Parser, const CLI::App& Command, const std::string& Version) {
  // The program's page differs from a command's page in three ways: it points to the pages of its
  // commands instead of describing them in place, it carries the sections from AddManSection, and
  // its SEE ALSO lists the commands.
  const bool Program = Command.get_parent() == nullptr;
  std::ostringstream Page;
  // The date field of .TH is left empty, so the same definition gives the same page whatever day
  // it is made.
  Page << ".TH " << UpperCase(Roff(Dashed(Command))) << " 1 \"\" \"" << Roff(Version) << "\" \"User Commands\"\n";
  // The form "name \- summary" on one line is what whatis and apropos index, so the separating
  // dash is written as roff here and not passed through Roff.
  Page << ".SH NAME\n" << Roff(Dashed(Command)) << " \\- " << Roff(Summary(Parser, Command)) << "\n";
  Page << ".SH SYNOPSIS\n" << Synopsis(Command);
  Page << ".SH DESCRIPTION\n" << Roff(Sentence(Summary(Parser, Command))) << "\n";
  if (const TOptions Args = Arguments(Command); !Args.empty()) {
    Page << ".SH ARGUMENTS\n";
    for (const CLI::Option* Argument : Args) Page << ManArgument(Argument);
  }
  Page << ".SH OPTIONS\n";
  for (const CLI::Option* Option : NamedOptions(Command)) Page << ManOption(Option);
  // Empty on the program's own page, which has nothing above it.
  if (const TOptions Inherited = InheritedOptions(Command); !Inherited.empty()) {
    Page << ".PP\nThe options of \\fB" << Roff(Parser.Program()) << "\\fR may come after the command too:\n";
    for (const CLI::Option* Option : Inherited) Page << ManOption(Option);
  }
  if (const std::vector<const CLI::App*> Subs = Subcommands(Command); !Subs.empty()) {
    Page << ".SH COMMANDS\n";
    for (const CLI::App* Sub : Subs) {
      // The page named here is one that MakeDocuments writes for each direct command of the
      // program, under the same dashed name.
      if (Program) {
        Page << ".TP\n\\fB" << Roff(Sub->get_name()) << "\\fR\n" << Roff(Sentence(Sub->get_description()))
             << " See \\fB" << Roff(Dashed(*Sub)) << "\\fR(1).\n";
        continue;
      }
      // A command below the page's own command gets no page to point to, so its synopsis,
      // arguments, options and footer are all set out here.
      Page << ".SS \"" << Roff(CommandPath(*Sub)) << "\"\n" << Synopsis(*Sub) << ".PP\n"
           << Roff(Sentence(Sub->get_description())) << "\n";
      for (const CLI::Option* Argument : Arguments(*Sub)) Page << ManArgument(Argument);
      for (const CLI::Option* Option : NamedOptions(*Sub)) Page << ManOption(Option);
      if (!Sub->get_footer().empty()) Page << ".PP\n" << Paragraphs(Sub->get_footer());
    }
  }
  if (!Command.get_footer().empty()) Page << ".SH NOTES\n" << Paragraphs(Command.get_footer());
  if (Program)
    for (const auto& [Title, Text] : Parser.Sections()) Page << ".SH " << Roff(UpperCase(Title)) << "\n" << Paragraphs(Text);
  std::vector<std::string> SeeAlso;
  if (Program)
    for (const CLI::App* Sub : Subcommands(Command)) SeeAlso.push_back(Dashed(*Sub));
  else
    SeeAlso.push_back(Parser.Program());
  for (const std::string& Other : Parser.OtherManPages()) SeeAlso.push_back(Other);
  Page << ".SH \"SEE ALSO\"\n";
  for (size_t I = 0; I < SeeAlso.size(); ++I) {
    // "systemd.exec(5)" names its section; a bare name is in section 1.
    const size_t Open = SeeAlso[I].find('(');
    const std::string Section = Open == std::string::npos ? "(1)" : SeeAlso[I].substr(Open);
    Page << ".BR " << Roff(SeeAlso[I].substr(0, Open)) << " " << Section << (I + 1 < SeeAlso.size() ? "," : "") << "\n";
  }
  return Page.str();
}

// ---------------------------------------------------------------------------------------------------
// bash

// Text in single quotes for a shell.
std::string ShellQuoted(const std::string& Text) {
  // A single quote can't be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string opened again: it's becomes 'it'\''s'.
  std::string Out = "'";
  for (const char C : Text) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

// Gives one shell statement, to which the caller adds "; return". The "--" keeps a current word
// that begins with a dash from being read as an option of compgen. Since -W splits its list at
// blanks, a choice has to be a single word.
std::string BashValues(const TCommandLineParser& Parser, const CLI::Option* Option) {
  switch (KindOf(Parser, Option)) {
  case TValueKind::File:
    return "COMPREPLY=($(compgen -f -- \"$cur\"))";
  case TValueKind::Directory:
    return "COMPREPLY=($(compgen -d -- \"$cur\"))";
  case TValueKind::Choice:
    return "COMPREPLY=($(compgen -W " + ShellQuoted(Joined(ChoicesOf(Parser, Option), " ")) + " -- \"$cur\"))";
  default:
    return "COMPREPLY=()";
  }
}

// Puts a command before those below it, at any depth; the bash and fish generators run over this
// flat list.
void WalkCommands(const CLI::App& Command, std::vector<const CLI::App*>& Into) {
  Into.push_back(&Command);
  for (const CLI::App* Sub : Subcommands(Command)) WalkCommands(*Sub, Into);
}

// A command's own options come first. The bash script turns them into case branches in this order,
// and a shell takes the first branch that matches, so a command's own option wins over an
// inherited one of the same name.
TOptions OptionsHere(const CLI::App& Command) {
  TOptions Options = NamedOptions(Command);
  for (const CLI::Option* Option : InheritedOptions(Command)) Options.push_back(Option);
  return Options;
}

// Writes one shell function with three case statements: the first finds the command typed so far,
// the second completes an option's value, the third offers options, commands or files. If --dir
// takes a value, "webtk queue --dir x st" goes from "webtk" to "webtk queue", sets skip at --dir,
// steps over x, and then completes "st" among the commands of queue.
std::string BashCompletion(const TCommandLineParser& Parser) {
  std::vector<const CLI::App*> Commands;
  WalkCommands(Parser.RootApp(), Commands);
  const std::string Function = "_" + Dashed(Parser.RootApp(), '_');
  std::ostringstream Out;
  // The loop stops before COMP_CWORD, since the word under the cursor is still being typed. Each
  // word is looked up together with the command path reached so far, so the same word can mean
  // different things under different commands.
  Out << "# bash completion for " << Parser.Program() << " (made from its command line definition)\n"
      << Function << "() {\n"
      << "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      << "  local command=" << ShellQuoted(CommandPath(Parser.RootApp())) << " skip= i\n"
      << "  COMPREPLY=()\n"
      << "  # The command named so far, stepping over the values of options.\n"
      << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "    if [[ -n $skip ]]; then skip=; continue; fi\n"
      << "    case \"$command:${COMP_WORDS[i]}\" in\n";
  for (const CLI::App* Command : Commands) {
    for (const CLI::App* Sub : Subcommands(*Command))
      Out << "      " << ShellQuoted(CommandPath(*Command) + ":" + Sub->get_name()) << ") command="
          << ShellQuoted(CommandPath(*Sub)) << " ;;\n";
    // Only options with a value need a branch: skip makes the loop ignore the next word, which
    // might otherwise be taken for a command of the same name. Flags and other words match nothing
    // and leave the state alone.
    std::vector<std::string> Valued;
    for (const CLI::Option* Option : OptionsHere(*Command))
      if (TakesValue(Option))
        for (const std::string& Name : Names(Option)) Valued.push_back(ShellQuoted(CommandPath(*Command) + ":" + Name));
    // A branch without a pattern is a syntax error in bash, so a command without such options
    // writes none.
    if (!Valued.empty()) Out << "      " << Joined(Valued, "|") << ") skip=1 ;;\n";
  }
  Out << "    esac\n  done\n"
      << "  # The value of an option.\n"
      << "  case \"$command:$prev\" in\n";
  for (const CLI::App* Command : Commands)
    for (const CLI::Option* Option : OptionsHere(*Command)) {
      // A flag has no value to complete, so the word after it goes on to the last case statement.
      // For the others, the return in the branch keeps that statement from replacing the values
      // just found.
      if (!TakesValue(Option)) continue;
      std::vector<std::string> Cases;
      for (const std::string& Name : Names(Option)) Cases.push_back(ShellQuoted(CommandPath(*Command) + ":" + Name));
      Out << "    " << Joined(Cases, "|") << ") " << BashValues(Parser, Option) << "; return ;;\n";
    }
  Out << "  esac\n"
      << "  case $command in\n";
  for (const CLI::App* Command : Commands) {
    std::vector<std::string> Words;
    for (const CLI::Option* Option : OptionsHere(*Command))
      for (const std::string& Name : Names(Option)) Words.push_back(Name);
    std::vector<std::string> SubNames;
    for (const CLI::App* Sub : Subcommands(*Command)) SubNames.push_back(Sub->get_name());
    // One argument that takes a file is enough for file names to be offered, whatever its
    // position. The result is used only for a command without subcommands, whose names take
    // precedence.
    bool Files = false;
    for (const CLI::Option* Argument : Arguments(*Command))
      Files = Files || KindOf(Parser, Argument) == TValueKind::File;
    // The "if" opened here is closed by the "fi" after the optional else branch. Without commands
    // or file arguments there is no else, and COMPREPLY stays empty as set at the top of the
    // function.
    Out << "    " << ShellQuoted(CommandPath(*Command)) << ")\n"
        << "      if [[ $cur == -* ]]; then\n"
        << "        COMPREPLY=($(compgen -W " << ShellQuoted(Joined(Words, " ")) << " -- \"$cur\"))\n";
    if (!SubNames.empty())
      Out << "      else\n        COMPREPLY=($(compgen -W " << ShellQuoted(Joined(SubNames, " ")) << " -- \"$cur\"))\n";
    else if (Files)
      Out << "      else\n        COMPREPLY=($(compgen -f -- \"$cur\"))\n";
    Out << "      fi ;;\n";
  }
  // "-o filenames" has bash treat the replies as file names, which adds a slash to directories and
  // quotes special characters.
  Out << "  esac\n}\n"
      << "complete -o filenames -F " << Function << " " << Parser.Program() << "\n";
  return Out.str();
}

// ---------------------------------------------------------------------------------------------------
// zsh

// A description inside an _arguments item or a _describe entry: brackets, colons and backslashes
// escaped, single quotes closed and reopened.
std::string ZshText(const std::string& Text) {
  // Adds no quotes of its own: the result goes inside single quotes that the caller has opened. A
  // bare colon would end the field there, so "NAME: VALUE" becomes "NAME\: VALUE".
  std::string Out;
  for (const char C : Text) {
    if (C == '\'') Out += "'\\''";
    else if (C == '[' || C == ']' || C == ':' || C == '\\') (Out += '\\') += C;
    else Out += C;
  }
  return Out;
}

// The action is the last field of an _arguments item. A lone blank stands for a value that must be
// given but can't be listed: zsh then shows only the message.
std::string ZshAction(const TCommandLineParser& Parser, const CLI::Option* Option) {
  switch (KindOf(Parser, Option)) {
  case TValueKind::File:
    return "_files";
  case TValueKind::Directory:
    return "_files -/";
  case TValueKind::Url:
    return "_urls";
  case TValueKind::Choice:
    return "(" + Joined(ChoicesOf(Parser, Option), " ") + ")";
  default:
    return " ";
  }
}

// An option with one name is a single quoted item, with a leading * if it may be repeated. With
// several names it becomes '(-o --output)'{-o,--output}'[help]:FILE:_files': the list in
// parentheses stops either name being offered once one is given, and the braces stay outside the
// quotes so that zsh expands them into one item per name.
std::string ZshOptionSpec(const TCommandLineParser& Parser, const CLI::Option* Option) {
  const std::vector<std::string> All = Names(Option);
  const std::string Value = TakesValue(Option)
                                ? ":" + ZshText(Option->get_option_text()) + ":" + ZshText(ZshAction(Parser, Option))
                                : "";
  const std::string Help = "[" + ZshText(Option->get_description()) + "]";
  if (IsList(Option) && All.size() == 1) return "'*" + All.front() + Help + Value + "'";
  if (All.size() == 1) return "'" + All.front() + Help + Value + "'";
  return "'(" + Joined(All, " ") + ")'{" + Joined(All, ",") + "}'" + Help + Value + "'";
}

// Writes the function of Command and then, by recursion, one for each command below it. A function
// with subcommands completes its own options and the command's name, and hands the other words to
// that command's function.
void ZshFunction(const TCommandLineParser& Parser, const CLI::App& Command, std::ostringstream& Out) {
  const std::string Function = "_" + Dashed(Command, '_');
  const std::vector<const CLI::App*> Subs = Subcommands(Command);
  Out << Function << "() {\n";
  // _arguments sets these variables when an action has the form "->state", and -C lets it change
  // curcontext. Declaring them here keeps the changes inside the function.
  if (!Subs.empty()) Out << "  local curcontext=$curcontext state line\n  typeset -A opt_args\n";
  Out << "  _arguments -s -S" << (Subs.empty() ? "" : " -C");
  for (const CLI::Option* Option : OptionsHere(Command)) Out << " \\\n    " << ZshOptionSpec(Parser, Option);
  int Position = 1;
  for (const CLI::Option* Argument : Arguments(Command)) {
    // A list takes every word left and is marked "*", using up no number: URL followed by a list
    // FILE gives items '1:URL:...' and '*:FILE:...'.
    const std::string Where = IsList(Argument) ? "*" : std::to_string(Position++);
    Out << " \\\n    '" << Where << ":" << ZshText(Argument->get_name(true)) << ":" << ZshText(ZshAction(Parser, Argument))
        << "'";
  }
  if (!Subs.empty()) {
    // The first word is the command's name. The two colons after * narrow the words seen by the
    // next function to those of the subcommand, so its positions count from 1 again; $line[1]
    // tells which function to call.
    Out << " \\\n    '1:command:->command' \\\n    '*::argument:->argument'\n"
        << "  case $state in\n"
        << "    command)\n      local -a commands\n      commands=(";
    for (const CLI::App* Sub : Subs) Out << "\n        '" << ZshText(Sub->get_name()) << ":" << ZshText(Sub->get_description()) << "'";
    Out << "\n      )\n      _describe -t commands " << ShellQuoted(CommandPath(Command) + " command") << " commands ;;\n"
        << "    argument)\n      case $line[1] in\n";
    // The name called here has to equal the one that the recursion below gives to the same
    // command, so both come from Dashed with '_'.
    for (const CLI::App* Sub : Subs) Out << "        " << Sub->get_name() << ") _" << Dashed(*Sub, '_') << " ;;\n";
    Out << "      esac ;;\n  esac\n";
  } else {
    Out << "\n";
  }
  Out << "}\n\n";
  for (const CLI::App* Sub : Subs) ZshFunction(Parser, *Sub, Out);
}

std::string ZshCompletion(const TCommandLineParser& Parser) {
  std::ostringstream Out;
  // compinit looks for #compdef on the first line of the file, so nothing may be written before
  // it.
  Out << "#compdef " << Parser.Program() << "\n"
      << "# zsh completion for " << Parser.Program() << " (made from its command line definition)\n\n";
  ZshFunction(Parser, Parser.RootApp(), Out);
  // zsh loads the file as the body of the completion function: the first run defines the functions
  // above, and this call then completes the word at hand.
  Out << "_" << Dashed(Parser.RootApp(), '_') << " \"$@\"\n";
  return Out.str();
}

// ---------------------------------------------------------------------------------------------------
// fish

// The condition under which Command's options and arguments are completed: its name and those above
// it seen, none of its own commands yet.
std::string FishCondition(const CLI::App& Command) {
  // For "webtk queue" with a command "status" this gives "__fish_seen_subcommand_from queue; and
  // not __fish_seen_subcommand_from status". The program's name is left out, as the walk stops at
  // the command without a parent; a program without commands gets an empty condition.
  std::vector<std::string> Parts;
  std::vector<const CLI::App*> Chain;
  for (const CLI::App* At = &Command; At->get_parent() != nullptr; At = At->get_parent()) Chain.insert(Chain.begin(), At);
  for (const CLI::App* At : Chain) Parts.push_back("__fish_seen_subcommand_from " + At->get_name());
  std::vector<std::string> Below;
  for (const CLI::App* Sub : Subcommands(Command)) Below.push_back(Sub->get_name());
  if (!Below.empty()) Parts.push_back("not __fish_seen_subcommand_from " + Joined(Below, " "));
  return Joined(Parts, "; and ");
}

std::string FishCompletion(const TCommandLineParser& Parser) {
  std::vector<const CLI::App*> Commands;
  WalkCommands(Parser.RootApp(), Commands);
  const std::string Program = Parser.Program();
  std::ostringstream Out;
  // -f turns off fish's own file names for the whole program; the -F written further down brings
  // them back where a file or directory is wanted.
  Out << "# fish completion for " << Program << " (made from its command line definition)\n"
      << "complete -c " << Program << " -f\n";
  for (const CLI::App* Command : Commands) {
    const std::string Condition = FishCondition(*Command);
    // An empty condition means that the line applies everywhere, so -n is left out.
    const std::string When = Condition.empty() ? "" : " -n " + ShellQuoted(Condition);
    for (const CLI::App* Sub : Subcommands(*Command))
      Out << "complete -c " << Program << When << " -a " << ShellQuoted(Sub->get_name()) << " -d "
          << ShellQuoted(Sub->get_description()) << "\n";
    for (const CLI::Option* Option : OptionsHere(*Command)) {
      Out << "complete -c " << Program << When;
      for (const std::string& Short : Option->get_snames()) Out << " -s " << ShellQuoted(Short);
      for (const std::string& Long : Option->get_lnames()) Out << " -l " << ShellQuoted(Long);
      // A flag gets none of these switches. -r makes the value required and -F offers paths, for a
      // directory as well as a file; -x requires a value without offering files, and -a adds the
      // choices as one list split at blanks.
      if (TakesValue(Option)) {
        switch (KindOf(Parser, Option)) {
        case TValueKind::File:
        case TValueKind::Directory:
          Out << " -r -F";
          break;
        case TValueKind::Choice:
          Out << " -x -a " << ShellQuoted(Joined(ChoicesOf(Parser, Option), " "));
          break;
        default:
          Out << " -x";
        }
      }
      Out << " -d " << ShellQuoted(Option->get_description()) << "\n";
    }
    for (const CLI::Option* Argument : Arguments(*Command))
      if (KindOf(Parser, Argument) == TValueKind::File) {
        Out << "complete -c " << Program << When << " -F\n";
        // The line depends on the command alone and not on the argument's position, so a second
        // one would only repeat it.
        break;
      }
  }
  return Out.str();
}

}  // namespace

// The keys are paths relative to the output directory, with the folder and file name under which
// each shell or man looks a file up. Pages are made for the program and its direct commands only;
// ManPage describes the next level inside its parent's page.
std::map<std::string, std::string> MakeDocuments(const TCommandLineParser& Parser) {
  std::map<std::string, std::string> Files;
  const CLI::App& Root = Parser.RootApp();
  const std::string Version = Parser.VersionLine();
  Files["man1/" + Parser.Program() + ".1"] = ManPage(Parser, Root, Version);
  for (const CLI::App* Sub : Subcommands(Root)) Files["man1/" + Dashed(*Sub) + ".1"] = ManPage(Parser, *Sub, Version);
  Files["bash-completion/" + Parser.Program()] = BashCompletion(Parser);
  Files["zsh/_" + Parser.Program()] = ZshCompletion(Parser);
  Files["fish/" + Parser.Program() + ".fish"] = FishCompletion(Parser);
  return Files;
}

// Replaces files that exist already and creates the directories it needs. It stops at the first
// failure by throwing, and files written before that stay in place.
void WriteDocuments(const TCommandLineParser& Parser, const std::filesystem::path& Dir) {
  for (const auto& [Name, Text] : MakeDocuments(Parser)) {
    const std::filesystem::path Path = Dir / Name;
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream File(Path, std::ios::binary | std::ios::trunc);
    File << Text;
    // Closing the stream in its destructor would lose an error such as a full disk, so the text is
    // flushed and checked here. A file that could not be opened is caught by the same test,
    // because the failed open leaves the stream in a failed state.
    if (!File.flush()) throw std::runtime_error("cannot write " + Path.string());
  }
}
