// webtk: the web page toolkit from the command line. The parser (WebtkCommandLine.h) fills one options
// struct per subcommand and hands it to that subcommand's function (Commands.h); errors end up here, as
// one line on standard error and an exit code.
#include <malloc.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "ProjectVersion.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/WebtkCommandLine.h"

#ifndef WEBTK_SERVICE_ROOT
#error "WEBTK_SERVICE_ROOT is defined by the build"
#endif

namespace {

int Fail(int Code, const std::string& Message) {
  std::fprintf(stderr, "webtk: %s\n", Message.c_str());
  return Code;
}

}  // namespace

int main(int argc, char** argv) {
  // A page can be tens of megabytes, and its body grows through buffers of every size on the way in.
  // Buffers from a few megabytes up are mapped on their own and given back when freed, instead of the
  // allocator's default, which raises that size to the largest buffer freed so far (32 MiB at most) and
  // keeps up to twice as much freed memory of its own on hand.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  TCommandLineParser Parser("webtk",
                            "webtk: the web page toolkit from the command line (downloads, crawling, harvesting, "
                            "encoding detection, Chinese script conversion, short links)",
                            "webtk " PROJECT_VERSION_TEXT);
  TWebtkArguments Arguments;
  DefineWebtkCommandLine(Parser, Arguments, WEBTK_SERVICE_ROOT);
  if (const int Exit = Parser.Parse(argc, argv); Exit >= 0) return Exit;
  const CLI::App& Chosen = Parser.ChosenCommand();
  const std::string Command = Chosen.get_parent() == nullptr ? "" : CommandPath(Chosen).substr(6);
  const TCrawlOptions& Crawl = Arguments.Crawl;

  try {
    if (Command == "crawl") {
      if (!Crawl.Queue.empty()) return RunCrawlQueue(Crawl);
      if (!Crawl.ListFile.empty()) return RunCrawlList(Crawl);
      if (Crawl.Url.empty()) return Fail(ExitUsage, "crawl needs a start page URL, -i FILE or --queue (see webtk crawl --help)");
      return RunCrawl(Crawl);
    }
    if (Command.rfind("queue ", 0) == 0) return RunQueue(Arguments.Queue);
    if (Command == "harvest") return RunHarvest(Arguments.Harvest);
    if (Command == "fetch") return RunFetch(Arguments.Fetch);
    if (Command == "detect") return RunDetect(Arguments.Detect);
    if (Command == "convert") return RunConvert(Arguments.Convert);
    if (Command == "shorten") return RunShorten(Arguments.Shorten);
  } catch (const TCliError& Error) {
    return Fail(Error.ExitCode, Error.what());
  } catch (const std::bad_alloc&) {
    return Fail(ExitFailed, "out of memory");
  } catch (const std::exception& Error) {
    return Fail(ExitFailed, Error.what());
  }
  return Fail(ExitUsage, "no command given (see webtk --help)");
}
