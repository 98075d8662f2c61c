// webtk: the web page toolkit from the command line. The parser fills one options struct per
// subcommand and hands it to that subcommand's function (Commands.h); errors end up here, as one line
// on standard error and an exit code.
#include <CLI/CLI.hpp>
#include <malloc.h>

#include <cstdio>
#include <exception>
#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "ProjectVersion.h"

#ifndef WEBTK_SERVICE_ROOT
#error "WEBTK_SERVICE_ROOT is defined by the build"
#endif

namespace {

constexpr const char* ExitCodes =
    "Exit codes: 0 success, 1 a failed fetch, service or output, 2 bad usage, 130 interrupted.";

// A choice among names, each standing for one value of T: a name outside them is refused with the
// names allowed, in the order given.
template <class T>
CLI::Validator Choices(std::vector<std::pair<std::string, T>> Names) {
  std::string Allowed;
  for (const auto& Name : Names) Allowed.append(Allowed.empty() ? "" : ", ").append(Name.first);
  return CLI::Validator(
      [Names = std::move(Names), Allowed](std::string& Value) -> std::string {
        for (const auto& [Name, Choice] : Names)
          if (Name == Value) {
            Value = std::to_string(static_cast<int>(Choice));
            return {};
          }
        return Value.empty() ? "the value is missing (allowed: " + Allowed + ")"
                             : Value + " is not allowed (allowed: " + Allowed + ")";
      },
      "");
}

// "jsonl", "csv" or "text".
void AddFormatOption(CLI::App& Command, TRecordFormat& Format) {
  Command.add_option("--format", Format, "Record format: jsonl (default), csv or text")
      ->transform(Choices<TRecordFormat>(
          {{"jsonl", TRecordFormat::Jsonl}, {"csv", TRecordFormat::Csv}, {"text", TRecordFormat::Text}}))
      ->option_text("jsonl|csv|text");
}

// Every download's limit on its whole time.
void AddPageTimeoutOption(CLI::App& Command, int32_t& Seconds) {
  Command.add_option("--page-timeout", Seconds, "Give up a download after this many seconds in all (default 60)")
      ->check(CLI::Range(1, 2000000))
      ->option_text("S");
}

CLI::App* AddCrawl(CLI::App& App, TCrawlOptions& O) {
  CLI::App* C = App.add_subcommand("crawl", "Crawl a site and print the pages and contacts it finds");
  CLI::Option* Url = C->add_option("URL", O.Url, "Start page (http://)");
  CLI::Option* List = C->add_option("-i,--input-file", O.ListFile,
                                    "Crawl the sites whose start pages FILE lists, one a line (- for standard input)")
                          ->option_text("FILE");
  Url->excludes(List);
  C->add_option("--sites", O.Sites, "With -i or --queue: crawl up to N sites at once (1 to 1024, default 8)")
      ->check(CLI::Range(1, 1024))
      ->option_text("N");
  CLI::Option* Queue = C->add_option("--queue", O.Queue,
                                     "Crawl the sites of the shared queue in this PostgreSQL database (with -i: add the "
                                     "list to it first) and store the records there")
                           ->option_text("postgresql://...");
  Url->excludes(Queue);
  C->add_option("--lease", O.LeaseSeconds,
                "With --queue: a site stays this crawl's this many seconds past its last renewal (default 60)")
      ->check(CLI::Range(1, 86400))
      ->option_text("S");
  C->add_option("--depth", O.Depth, "Greatest link depth fetched, the start page being 0 (default 0: no limit)")
      ->check(CLI::NonNegativeNumber);
  C->add_option("--time-limit", O.TimeLimitSeconds,
                "End the crawl after this many seconds, stopping the fetches in flight (default 300; 0: no limit)")
      ->check(CLI::Range(0, 2000000));
  AddPageTimeoutOption(*C, O.PageTimeoutSeconds);
  C->add_option("--max-links", O.MaxLinksPerPage,
                "Follow at most this many links of one page, the first ones (default 100000)")
      ->check(CLI::PositiveNumber)
      ->option_text("N");
  C->add_option("--max-pages", O.MaxPages, "Fetch at most this many pages (default 0: no limit)")
      ->check(CLI::NonNegativeNumber);
  C->add_option("--delay", O.DelayMs,
                "Wait this many milliseconds between two fetches (with --jobs above 1: from one host) (default 0)")
      ->check(CLI::Range(0, 3600000));
  C->add_option("--jobs", O.Jobs,
                "Fetch up to N pages at once (1 to 64), breadth first (default 1: one page at a time, depth first)")
      ->check(CLI::Range(1, 64))
      ->option_text("N");
  C->add_flag("--ignore-robots", O.IgnoreRobots, "Do not read or obey the site's robots.txt");
  AddFormatOption(*C, O.Format);
  C->add_option("-o,--output", O.OutputFile, "Write the records to FILE instead of standard output")
      ->option_text("FILE");
  C->footer(
      "Records stream out as they are found: JSON lines {\"kind\":\"page|email|qq|msn|skype\",\"value\":...,"
      "\"found_on\":...}, CSV with the header kind,value,found_on,status, or text grouped by kind (written at the "
      "end). A page's record comes when the page was fetched, with the HTTP status of its final answer (JSON "
      "\"status\", 0 for a failed fetch); the pages found and not fetched come at the end, with status null "
      "(CSV: empty; text: under \"# page not fetched\").\n"
      "With --jobs above 1 the same pages, addresses and contacts are found in another order; a page's depth is "
      "then its shortest link distance from the start, so --depth may reach pages that the depth-first crawl "
      "misses.\n"
      "Progress goes to standard error when it is a terminal. Ctrl-C stops the crawl, keeps every record found "
      "and exits with 130.\n"
      "With -i each site of the list is crawled as its own crawl would be (its robots.txt, depth, page cap, delay, "
      "jobs and time limit), and each record names its site's start page (\"site\" in JSON lines, the column site "
      "in CSV); a site that fails gives one record of kind site with the reason, and the exit code 1 at the end."
      "\nWith --queue the sites come from a queue that crawls on any number of machines share; each site's records "
      "go into the database when the site ends (see webtk queue).\n"
      "\nExample:\n  webtk crawl http://www.example.com/ --depth 3 --max-pages 500 --format csv -o found.csv\n"
      "  webtk crawl -i sites.txt --sites 32 --max-pages 200 -o found.jsonl\n"
      "  webtk crawl -i sites.txt --queue postgresql://crawler:secret@db.example.com/crawl --sites 32\n\n" +
      std::string(ExitCodes));
  return C;
}

CLI::App* AddQueue(CLI::App& App, TQueueOptions& O) {
  CLI::App* C = App.add_subcommand("queue", "The shared crawl queue in PostgreSQL: its counts, or its records");
  C->require_subcommand(1);
  CLI::App* Status = C->add_subcommand("status", "Print how many sites are done, running, failed and left");
  Status->add_option("DATABASE", O.Database, "The queue's PostgreSQL URI (postgresql://...)")->required();
  CLI::App* Export = C->add_subcommand("export", "Print every record of the queue, with its site");
  Export->add_option("DATABASE", O.Database, "The queue's PostgreSQL URI (postgresql://...)")->required();
  AddFormatOption(*Export, O.Format);
  Export->add_option("-o,--output", O.OutputFile, "Write the records to FILE instead of standard output")
      ->option_text("FILE");
  Export->callback([&O] { O.Export = true; });
  C->footer("Example:\n  webtk queue status postgresql://crawler:secret@db.example.com/crawl\n"
            "  webtk queue export postgresql://crawler:secret@db.example.com/crawl --format csv -o found.csv\n\n" +
            std::string(ExitCodes));
  return C;
}

CLI::App* AddHarvest(CLI::App& App, THarvestOptions& O) {
  CLI::App* C = App.add_subcommand("harvest", "Print the links, frames, areas, e-mail addresses and contacts of a page");
  C->add_option("SOURCE", O.Source, "A file, an http(s):// address, or - for standard input (default -)");
  C->add_option("--base", O.Base, "Resolve links against this address (default: the page's address; a file's relative links need one)");
  AddFormatOption(*C, O.Format);
  AddPageTimeoutOption(*C, O.PageTimeoutSeconds);
  C->footer("A file's bytes are decoded as the toolkit decodes a download (UTF-8, UTF-16, Big5 or GBK as "
            "detected).\n\nExample:\n  webtk harvest page.html --base http://www.example.com/dir/ --format text\n\n" +
            std::string(ExitCodes));
  return C;
}

CLI::App* AddFetch(CLI::App& App, TFetchOptions& O) {
  CLI::App* C = App.add_subcommand("fetch", "Download a page as text and print it");
  C->add_option("URL", O.Url, "The page (http:// or https://)")->required();
  C->add_option("--post", O.Post, "Send DATA as a form POST instead of a GET");
  C->add_option("--referer", O.Referer, "Send this Referer");
  C->add_option("--cookie", O.Cookie, "Send this Cookie header value");
  C->add_flag("--head", O.Head, "Print the response header lines after the text");
  AddPageTimeoutOption(*C, O.PageTimeoutSeconds);
  C->footer("Example:\n  webtk fetch http://www.example.com/login --post 'user=me&pass=secret' --head\n\n" +
            std::string(ExitCodes));
  return C;
}

CLI::App* AddDetect(CLI::App& App, TDetectOptions& O) {
  CLI::App* C = App.add_subcommand("detect", "Tell the encoding of files: ascii, unknown, binary, utf-8, "
                                             "utf-16le, utf-16be, gbk or big5");
  C->add_option("FILE", O.Files, "Files to examine")->required();
  C->add_flag("--locale-tie-break", O.LocaleTieBreak,
              "Settle Chinese text that the statistics cannot attribute by the locale (LANG)");
  C->footer("Prints one line per file, FILE: NAME, from a byte-order mark, else from the file's first 4,096 bytes, "
            "or from the 4,096 bytes at its first byte above 0x7F when those are all ASCII. NAME is utf-8, utf-16le, "
            "utf-16be, gbk, gb18030 (GB text with characters beyond GBK), big5, ascii, binary, unknown or empty. "
            "A file that cannot be "
            "read is reported on standard error and the others are answered; the exit code is then 1.\n\nExample:\n  webtk detect *.html\n\n" + std::string(ExitCodes));
  return C;
}

CLI::App* AddConvert(CLI::App& App, TConvertOptions& O) {
  CLI::App* C = App.add_subcommand("convert", "Convert Chinese text to the traditional or the simplified script");
  C->add_option("--to", O.To, "Target script")
      ->required()
      ->transform(Choices<TScript>({{"traditional", TScript::Traditional}, {"simplified", TScript::Simplified}}))
      ->option_text("traditional|simplified");
  C->add_option("--output-encoding", O.Encoding, "Encoding of the output (default utf-8)")
      ->transform(Choices<TOutputEncoding>(
          {{"utf-8", TOutputEncoding::Utf8}, {"gbk", TOutputEncoding::Gbk}, {"big5", TOutputEncoding::Big5}}))
      ->option_text("utf-8|gbk|big5");
  C->add_flag("--replace", O.Replace,
              "Put the code page's replacement for characters that it lacks and count them on standard error, "
              "instead of refusing the text");
  C->add_option("SOURCE", O.Source, "A file, or - for standard input (default -); any encoding the detector knows");
  C->footer("A character that the output encoding cannot hold ends the command with exit code 1 and a line naming "
            "it and where it is, and nothing is written, unless --replace is given.\n\n"
            "Example:\n  webtk convert --to traditional --output-encoding big5 news-gbk.txt > news-big5.txt\n\n" +
            std::string(ExitCodes));
  return C;
}

CLI::App* AddShorten(CLI::App& App, TShortenOptions& O) {
  CLI::App* C = App.add_subcommand("shorten", "Send a batch of addresses, one a line, to the short-link service");
  C->add_option("SOURCE", O.Source, "A file, or - for standard input (default -)");
  C->add_option("--service", O.Service, "Scheme and host of the short-link service (default " WEBTK_SERVICE_ROOT ")");
  C->footer("Lines are trimmed and blank ones skipped, as in the window; the service's reply is printed.\n\n"
            "Example:\n  webtk shorten urls.txt --service http://127.0.0.1:8517\n\n" + std::string(ExitCodes));
  return C;
}

// The number of single-character edits that turn A into B.
size_t EditDistance(std::string_view A, std::string_view B) {
  std::vector<size_t> Row(B.size() + 1);
  for (size_t J = 0; J <= B.size(); ++J) Row[J] = J;
  for (size_t I = 1; I <= A.size(); ++I) {
    size_t Diagonal = Row[0];
    Row[0] = I;
    for (size_t J = 1; J <= B.size(); ++J) {
      const size_t Above = Row[J];
      Row[J] = std::min({Row[J] + 1, Row[J - 1] + 1, Diagonal + (A[I - 1] == B[J - 1] ? 0 : 1)});
      Diagonal = Above;
    }
  }
  return Row[B.size()];
}

// What to say of arguments that no option of the command takes: the first one that looks like an
// option, with the command's option nearest to it when one is near (a third of its letters or fewer
// differ).
std::string Unexpected(const CLI::App& App) {
  const CLI::App* Command = &App;
  for (const CLI::App* Sub : App.get_subcommands()) Command = Sub;
  std::vector<std::string> Left = Command->remaining();
  if (Left.empty()) Left = App.remaining();
  if (Left.empty()) return "unexpected arguments";
  std::string Word = Left.front();
  for (const std::string& Arg : Left)
    if (!Arg.empty() && Arg[0] == '-') {
      Word = Arg;
      break;
    }
  if (Word.empty() || Word[0] != '-') return "unexpected argument: " + Word;
  const std::string Name = Word.substr(0, Word.find('='));
  std::string Nearest;
  size_t Best = Name.size() / 3 + 1;
  for (const CLI::Option* Option : Command->get_options()) {
    std::vector<std::string> Names;
    for (const std::string& Long : Option->get_lnames()) Names.push_back("--" + Long);
    for (const std::string& Short : Option->get_snames()) Names.push_back("-" + Short);
    for (const std::string& Candidate : Names)
      if (const size_t Distance = EditDistance(Name, Candidate); Distance < Best) {
        Best = Distance;
        Nearest = Candidate;
      }
  }
  return "unknown option " + Name + (Nearest.empty() ? "" : " (did you mean " + Nearest + "?)");
}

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
  CLI::App App("webtk: the web page toolkit from the command line (downloads, crawling, harvesting, "
               "encoding detection, Chinese script conversion, short links)", "webtk");
  App.set_version_flag("--version", "webtk " PROJECT_VERSION_TEXT);
  App.require_subcommand(1);
  App.footer("Run webtk COMMAND --help for the options and an example of each command.\n\n" + std::string(ExitCodes));

  TCrawlOptions Crawl;
  TQueueOptions Queue;
  THarvestOptions Harvest;
  TFetchOptions Fetch;
  TDetectOptions Detect;
  TConvertOptions Convert;
  TShortenOptions Shorten;
  Shorten.Service = WEBTK_SERVICE_ROOT;
  const CLI::App* CrawlCommand = AddCrawl(App, Crawl);
  const CLI::App* QueueCommand = AddQueue(App, Queue);
  const CLI::App* HarvestCommand = AddHarvest(App, Harvest);
  const CLI::App* FetchCommand = AddFetch(App, Fetch);
  const CLI::App* DetectCommand = AddDetect(App, Detect);
  const CLI::App* ConvertCommand = AddConvert(App, Convert);
  const CLI::App* ShortenCommand = AddShorten(App, Shorten);

  // A first word that names no command would otherwise be reported as a missing command.
  if (argc > 1 && argv[1][0] != '-') {
    const std::vector<CLI::App*> Known = App.get_subcommands([&](const CLI::App* C) { return C->check_name(argv[1]); });
    if (Known.empty()) return Fail(ExitUsage, std::string("unknown command: ") + argv[1] + " (see webtk --help)");
  }

  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& Error) {
    if (Error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return App.exit(Error);  // --help, --version
    if (dynamic_cast<const CLI::ExtrasError*>(&Error) != nullptr)
      return Fail(ExitUsage, Unexpected(App) + " (see webtk " +
                                 (App.get_subcommands().empty() ? "" : App.get_subcommands().back()->get_name() + " ") +
                                 "--help)");
    return Fail(ExitUsage, std::string(Error.what()) + " (see webtk --help)");
  }

  try {
    if (CrawlCommand->parsed()) {
      if (!Crawl.Queue.empty()) return RunCrawlQueue(Crawl);
      if (!Crawl.ListFile.empty()) return RunCrawlList(Crawl);
      if (Crawl.Url.empty()) return Fail(ExitUsage, "crawl needs a start page URL, -i FILE or --queue (see webtk crawl --help)");
      return RunCrawl(Crawl);
    }
    if (QueueCommand->parsed()) return RunQueue(Queue);
    if (HarvestCommand->parsed()) return RunHarvest(Harvest);
    if (FetchCommand->parsed()) return RunFetch(Fetch);
    if (DetectCommand->parsed()) return RunDetect(Detect);
    if (ConvertCommand->parsed()) return RunConvert(Convert);
    if (ShortenCommand->parsed()) return RunShorten(Shorten);
  } catch (const TCliError& Error) {
    return Fail(Error.ExitCode, Error.what());
  } catch (const std::bad_alloc&) {
    return Fail(ExitFailed, "out of memory");
  } catch (const std::exception& Error) {
    return Fail(ExitFailed, Error.what());
  }
  return Fail(ExitUsage, "no command given (see webtk --help)");
}
