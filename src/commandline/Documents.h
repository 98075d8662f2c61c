// What a program's command line definition (CommandLineParser.h) makes besides the parser: the manual
// pages and the shell completions, written by the build (PROGRAM --generate-docs DIR) and installed by
// the packages.
#pragma once

#include <filesystem>
#include <map>
#include <string>

class TCommandLineParser;

// File names under DIR and their texts:
//   man1/PROGRAM.1               the program: its options and a list of its commands
//   man1/PROGRAM-COMMAND.1       each command, with the commands under it, if any, in its page
//   bash-completion/PROGRAM      for bash (completions/ of bash-completion)
//   zsh/_PROGRAM                 for zsh (a vendor-completions folder)
//   fish/PROGRAM.fish            for fish (vendor_completions.d)
std::map<std::string, std::string> MakeDocuments(const TCommandLineParser& Parser);

// Writes MakeDocuments' files into Dir, making the folders needed.
void WriteDocuments(const TCommandLineParser& Parser, const std::filesystem::path& Dir);
