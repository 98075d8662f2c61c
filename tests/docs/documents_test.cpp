// The manual pages and shell completions that the build made and the packages install, checked against
// the programs' command line definitions: every command, option and argument that a program takes is in
// its manual page, and bash, zsh and fish offer it where it belongs. The completions are run by the
// shells themselves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/WebtkCommandLine.h"
#include "commandline/CommandLineParser.h"
#ifdef WITH_SERVICE
#include "service/ServiceOptions.h"
#endif
#ifdef WITH_WINDOW
#include "app/CommandLine.h"
#endif

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// DOCS_DIR has to be a string literal supplied by the build. Each program has its own directory
// below it, holding man1, bash-completion, fish and zsh.
const std::string Docs = DOCS_DIR;

// A program's command line as its main() defines it, with what its options fill kept alive beside it.
struct TProgram {
  std::unique_ptr<TCommandLineParser> Parser;
  // A shared_ptr<void> remembers how to delete the object it was made from, so the differing
  // argument structs fit one field.
  std::shared_ptr<void> Filled;
};

// Each call builds fresh parsers. The service and the window join only when they are compiled in,
// so the tests cover just the programs of this build.
std::vector<TProgram> Programs() {
  std::vector<TProgram> All;
  {
    auto Arguments = std::make_shared<TWebtkArguments>();
    auto Parser = std::make_unique<TCommandLineParser>("webtk", "webtk: the toolkit", "webtk 1");
    DefineWebtkCommandLine(*Parser, *Arguments, "http://127.0.0.1:8517");
    All.push_back({std::move(Parser), Arguments});
  }
#ifdef WITH_SERVICE
  {
    auto Options = std::make_shared<TServiceOptions>();
    auto Parser = std::make_unique<TCommandLineParser>("shortlink-service", "the service", "shortlink-service 1");
    DefineServiceCommandLine(*Parser, *Options);
    All.push_back({std::move(Parser), Options});
  }
#endif
#ifdef WITH_WINDOW
  {
    auto Root = std::make_shared<TWindowArguments>();
    auto Parser = std::make_unique<TCommandLineParser>("shortlink-batch", "the window", "shortlink-batch 1");
    DefineWindowCommandLine(*Parser, *Root, QStringLiteral("http://127.0.0.1:8517"));
    All.push_back({std::move(Parser), Root});
  }
#endif
  return All;
}

// Visits a command before those below it, at any depth. CLI11's get_subcommands without a filter
// returns only the subcommands that were parsed; nothing is parsed here, so the accept-all filter
// is what lists the defined ones.
void ForEachCommand(const CLI::App& Command, const std::function<void(const CLI::App&)>& Visit) {
  Visit(Command);
  for (const CLI::App* Sub : Command.get_subcommands([](const CLI::App*) { return true; })) ForEachCommand(*Sub, Visit);
}

std::vector<const CLI::App*> Subcommands(const CLI::App& Command) {
  return Command.get_subcommands([](const CLI::App*) { return true; });
}

// The names a user may type for the options of Command, its own and those of the commands above it
// (which may follow its name), hidden ones left out.
std::vector<std::string> OptionNames(const CLI::App& Command, bool Inherited) {
  std::vector<std::string> Names;
  // Without Inherited the step goes straight to null, so only the command's own options are read.
  for (const CLI::App* At = &Command; At != nullptr; At = Inherited ? At->get_parent() : nullptr)
    for (const CLI::Option* Option : At->get_options()) {
      // An empty group is how CLI11 marks an option as hidden. Positional arguments are typed
      // without a name, so they are left out too.
      if (Option->get_positional() || Option->get_group().empty()) continue;
      // The help and version flags of a command above are not expected after a subcommand; those
      // of Command itself are.
      if (At != &Command && (Option == At->get_help_ptr() || Option == At->get_version_ptr())) continue;
      for (const std::string& Short : Option->get_snames()) Names.push_back("-" + Short);
      for (const std::string& Long : Option->get_lnames()) Names.push_back("--" + Long);
    }
  return Names;
}

// Runs Command through sh and returns its standard output. Error output is not captured unless the
// command redirects it with 2>&1.
std::string Output(const std::string& Command) {
  std::string Out;
  FILE* Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) return Out;
  char Chunk[4096];
  for (size_t Got; (Got = fread(Chunk, 1, sizeof Chunk, Pipe)) > 0;) Out.append(Chunk, Got);
  // pclose waits for the command, so it comes after everything has been read. A non-zero exit
  // fails the test but still returns the text read so far.
  EXPECT_EQ(pclose(Pipe), 0) << Command;
  return Out;
}

std::string Quoted(const std::string& Text) {
  std::string Out = "'";
  // Nothing is special between single quotes in sh, so a quote must close the string, stand
  // escaped and reopen it: it's becomes 'it'\''s'. The result can be quoted again for a shell
  // within a shell.
  for (const char C : Text) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

std::set<std::string> Lines(const std::string& Text, bool FirstFieldOnly = false) {
  std::set<std::string> Out;
  std::istringstream In(Text);
  // Without a tab, find gives npos and substr keeps the whole line. A blank line enters the set as
  // an empty string.
  for (std::string Line; std::getline(In, Line);) Out.insert(FirstFieldOnly ? Line.substr(0, Line.find('\t')) : Line);
  return Out;
}

// Manual pages write a literal dash as \-, so --dry-run has to be looked up as \-\-dry\-run.
std::string RoffName(const std::string& Name) {
  std::string Out;
  for (const char C : Name) Out += C == '-' ? std::string("\\-") : std::string(1, C);
  return Out;
}

std::string ProgramDocs(const TCommandLineParser& Parser) { return Docs + "/" + Parser.Program(); }

// The page that documents Command: its own for the program and its commands, its command's page for
// the commands below those.
std::string ManPage(const TCommandLineParser& Parser, const CLI::App& Command) {
  // The climb stops one level below the root: for "webtk queue export" it ends at queue, whose
  // page is webtk-queue.1.gz. The root has no parent and keeps its own page.
  const CLI::App* Paged = &Command;
  while (Paged->get_parent() != nullptr && Paged->get_parent()->get_parent() != nullptr) Paged = Paged->get_parent();
  std::string Name = CommandPath(*Paged);
  for (char& C : Name)
    if (C == ' ') C = '-';
  // For a missing page gzip exits non-zero, which Output reports along with the command that names
  // the file.
  return Output("gzip -dc " + Quoted(ProgramDocs(Parser) + "/man1/" + Name + ".1.gz"));
}

TEST(Documents, EveryCommandOptionAndArgumentIsInItsManualPage) {
  for (const TProgram& Program : Programs()) {
    ForEachCommand(Program.Parser->RootApp(), [&](const CLI::App& Command) {
      SCOPED_TRACE(CommandPath(Command));
      const std::string Page = ManPage(*Program.Parser, Command);
      // An ASSERT inside the lambda returns from the lambda only, so the remaining commands are
      // still checked.
      ASSERT_THAT(Page, HasSubstr(".SH OPTIONS"));
      // The font codes on both sides make this a match of the whole name: \-\-out would not be
      // satisfied by a page that has only \-\-output.
      for (const std::string& Name : OptionNames(Command, true)) EXPECT_THAT(Page, HasSubstr("\\fB" + RoffName(Name) + "\\fR"));
      for (const CLI::Option* Argument : Command.get_options([](const CLI::Option* O) { return O->get_positional(); }))
        EXPECT_THAT(Page, HasSubstr("\\fI" + RoffName(Argument->get_name(true)) + "\\fR"));
      for (const CLI::App* Sub : Subcommands(Command)) EXPECT_THAT(Page, HasSubstr(RoffName(Sub->get_name())));
    });
    // Hidden options stay out of the pages.
    const std::string Page = ManPage(*Program.Parser, Program.Parser->RootApp());
    for (const CLI::Option* Option : Program.Parser->RootApp().get_options()) {
      if (!Option->get_group().empty()) continue;
      // Matched without font codes, so the name may not appear in running text either. A visible
      // option whose name begins with a hidden one would fail here as well.
      for (const std::string& Long : Option->get_lnames()) EXPECT_THAT(Page, Not(HasSubstr(RoffName("--" + Long))));
    }
  }
}

// What bash offers for the words typed so far (the last one being completed).
std::set<std::string> BashOffers(const TCommandLineParser& Parser, const std::vector<std::string>& Words) {
  // Words must not be empty, since its last index becomes COMP_CWORD. For webtk, queue and "-" the
  // script sets COMP_WORDS=( 'webtk' 'queue' '-') and COMP_CWORD=2, then calls _webtk directly,
  // without arguments.
  std::string Array;
  for (const std::string& Word : Words) Array += " " + Quoted(Word);
  const std::string Script = "source " + Quoted(ProgramDocs(Parser) + "/bash-completion/" + Parser.Program()) +
                             "; COMP_WORDS=(" + Array + "); COMP_CWORD=" + std::to_string(Words.size() - 1) + "; _" +
                             [&] {
                               // The function is named after the program with dashes turned to
                               // underscores: shortlink-batch gives _shortlink_batch.
                               std::string F = Parser.Program();
                               for (char& C : F)
                                 if (C == '-') C = '_';
                               return F;
                             }() +
                             "; printf '%s\\n' \"${COMPREPLY[@]}\"";
  // The startup files are skipped so that the user's own settings cannot change the offers. The
  // exit status is that of the final printf, so an error in the completion function shows up as
  // missing offers.
  return Lines(Output("bash --norc --noprofile -c " + Quoted(Script)));
}

// The command's words from the program's name on: "webtk queue export".
std::vector<std::string> Words(const CLI::App& Command) {
  std::vector<std::string> Out;
  // The walk runs from the command up to the root, so each name goes in at the front.
  for (const CLI::App* At = &Command; At != nullptr; At = At->get_parent()) Out.insert(Out.begin(), At->get_name());
  return Out;
}

TEST(Documents, BashCompletesEveryCommandOptionAndChoice) {
  for (const TProgram& Program : Programs()) {
    const std::string File = ProgramDocs(*Program.Parser) + "/bash-completion/" + Program.Parser->Program();
    // bash -n parses the file without running it, and 2>&1 brings any complaint into the compared
    // text.
    EXPECT_EQ(Output("bash -n " + Quoted(File) + " 2>&1"), "");
    ForEachCommand(Program.Parser->RootApp(), [&](const CLI::App& Command) {
      SCOPED_TRACE(CommandPath(Command));
      std::vector<std::string> Typed = Words(Command);
      Typed.push_back("-");
      const std::set<std::string> Options = BashOffers(*Program.Parser, Typed);
      for (const std::string& Name : OptionNames(Command, true)) EXPECT_TRUE(Options.count(Name)) << Name;
      // The empty last word stands for a cursor after a space, where the next command's name is
      // due.
      Typed.back() = "";
      const std::set<std::string> Next = BashOffers(*Program.Parser, Typed);
      for (const CLI::App* Sub : Subcommands(Command)) EXPECT_TRUE(Next.count(Sub->get_name())) << Sub->get_name();
      // The values of a choice, after an option that takes a value has been stepped over.
      for (const CLI::Option* Option : Command.get_options()) {
        const TOptionInfo* Info = Program.Parser->Info(Option);
        // Positional choices are skipped because there is no option name to type before their
        // values.
        if (Info == nullptr || Info->Kind != TValueKind::Choice || Option->get_positional()) continue;
        std::vector<std::string> Choosing = Words(Command);
        Choosing.push_back(Option->get_name());
        Choosing.push_back("");
        const std::set<std::string> Values = BashOffers(*Program.Parser, Choosing);
        // Equality, unlike the checks above, also fails on anything offered beyond the choices,
        // such as file names or options.
        EXPECT_EQ(Values, std::set<std::string>(Info->Choices.begin(), Info->Choices.end())) << Option->get_name();
      }
    });
  }
}

TEST(Documents, FishCompletesEveryCommandAndOption) {
  for (const TProgram& Program : Programs()) {
    const std::string File = ProgramDocs(*Program.Parser) + "/fish/" + Program.Parser->Program() + ".fish";
    EXPECT_EQ(Output("fish --no-config -n " + Quoted(File) + " 2>&1"), "");
    ForEachCommand(Program.Parser->RootApp(), [&](const CLI::App& Command) {
      SCOPED_TRACE(CommandPath(Command));
      const std::string Line = CommandPath(Command);
      auto Offers = [&](const std::string& Typed) {
        // complete -C prints the candidates for a command line, each possibly followed by a tab
        // and a description, hence the first field only. Typed is quoted once for fish and again,
        // within the script, for sh.
        return Lines(Output("fish --no-config -c " +
                            Quoted("source " + Quoted(File) + "; complete -C " + Quoted(Typed))),
                     true);
      };
      const std::set<std::string> Options = Offers(Line + " -");
      for (const std::string& Name : OptionNames(Command, true)) EXPECT_TRUE(Options.count(Name)) << Name;
      // The trailing space starts a new word; without it fish would complete the command's own
      // name.
      const std::set<std::string> Next = Offers(Line + " ");
      for (const CLI::App* Sub : Subcommands(Command)) EXPECT_TRUE(Next.count(Sub->get_name())) << Sub->get_name();
    });
  }
}

// zsh's completion system needs an interactive shell to run; the file's syntax is checked, and each
// command's function names every option of the command.
TEST(Documents, ZshDefinesEveryCommandAndOption) {
  for (const TProgram& Program : Programs()) {
    const std::string File = ProgramDocs(*Program.Parser) + "/zsh/_" + Program.Parser->Program();
    EXPECT_EQ(Output("zsh -n " + Quoted(File) + " 2>&1"), "");
    std::ifstream In(File);
    const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // zsh's compinit reads the #compdef tag from the first line to tie the file to its program. An
    // unreadable file leaves Text empty and ends the whole test here.
    ASSERT_THAT(Text, ::testing::StartsWith("#compdef " + Program.Parser->Program() + "\n"));
    ForEachCommand(Program.Parser->RootApp(), [&](const CLI::App& Command) {
      SCOPED_TRACE(CommandPath(Command));
      std::string Function = "_" + CommandPath(Command);
      for (char& C : Function)
        if (C == ' ' || C == '-') C = '_';
      // The newline before and the parentheses after pin the full name, so _webtk is not found in
      // the definition of _webtk_queue.
      const size_t Start = Text.find("\n" + Function + "() {\n");
      ASSERT_NE(Start, std::string::npos) << Function;
      // The body runs to the first closing brace alone at the start of a line; indented braces do
      // not end it.
      const std::string Body = Text.substr(Start, Text.find("\n}\n", Start) - Start);
      // An option may be written alone as '--name[, as repeatable with '*--name[, or as a pair
      // like {-o,--output}, where -o matches the opening form and --output the closing one. The
      // delimiter after the name keeps a longer option from matching.
      for (const std::string& Name : OptionNames(Command, true))
        EXPECT_TRUE(Body.find("'" + Name + "[") != std::string::npos || Body.find("," + Name + "}") != std::string::npos ||
                    Body.find("{" + Name + ",") != std::string::npos || Body.find("'*" + Name + "[") != std::string::npos)
            << Name;
      for (const CLI::App* Sub : Subcommands(Command)) EXPECT_THAT(Body, HasSubstr("'" + Sub->get_name() + ":"));
    });
  }
}

}  // namespace
