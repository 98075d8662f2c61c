#include "cli/WebtkCommandLine.h"

#include "cli/CliSupport.h"
#include "cli/CrawlFilter.h"

namespace {

constexpr const char* ExitCodes =
    "Exit codes: 0 success, 1 a failed fetch, service or output, 2 bad usage, 130 interrupted.";

// "jsonl", "csv" or "text".
void AddFormatOption(const TCommand& Command, TRecordFormat& Format) {
  Command.Choice("--format", Format,
                 {{"jsonl", TRecordFormat::Jsonl}, {"csv", TRecordFormat::Csv}, {"text", TRecordFormat::Text}},
                 "Record format: jsonl (default), csv or text");
}

// Every download's limit on its whole time.
void AddPageTimeoutOption(const TCommand& Command, int32_t& Seconds) {
  Command.Whole("--page-timeout", Seconds, 1, 2000000, "Give up a download after this many seconds in all (default 60)",
                "S");
}

void AddOutputOption(const TCommand& Command, std::string& File,
                     const std::string& Help = "Write the records to FILE instead of standard output") {
  Command.Text("-o,--output", File, "FILE", Help, TValueKind::File);
}

// How a command that goes on the web speaks TLS; WithHttp11: it offers HTTP/2 over TLS (the crawl).
void AddTlsOptions(const TCommand& Command, TTlsOptions& Tls, bool WithHttp11) {
  Command.Text("--ca-certificate", Tls.CaCertificate, "FILE",
               "Trust the certificate authorities of this PEM file besides the system's", TValueKind::File);
  Command.Flag("--no-check-certificate", Tls.NoCheckCertificate,
               "Take any server certificate unchecked (said once on standard error)");
  if (WithHttp11) Command.Flag("--http1.1", Tls.Http11, "Speak HTTP/1.1 only, never HTTP/2 (offered over TLS)");
}

void DefineCrawl(const TCommand& Program, TCrawlOptions& O) {
  const TCommand C = Program.Subcommand("crawl", "Crawl a site and print the pages and contacts it finds");
  CLI::Option* Url = C.Text("URL", O.Url, "URL", "Start page (http:// or https://)", TValueKind::Url);
  CLI::Option* List = C.Text("-i,--input-file", O.ListFile, "FILE",
                             "Crawl the sites whose start pages FILE lists, one a line (- for standard input)",
                             TValueKind::File);
  Url->excludes(List);
  C.Whole("--sites", O.Sites, 1, 1024, "With -i or --queue: crawl up to N sites at once (1 to 1024, default 8)");
  CLI::Option* Queue = C.Text("--queue", O.Queue, "postgresql://...",
                              "Crawl the sites of the shared queue in this PostgreSQL database (with -i: add the "
                              "list to it first) and store the records there");
  Url->excludes(Queue);
  C.Whole("--lease", O.LeaseSeconds, 1, 86400,
          "With --queue: a site stays this crawl's this many seconds past its last renewal (default 60)", "S");
  C.Whole("--depth", O.Depth, 0, MaxWhole<int32_t>,
          "Greatest link depth fetched, the start page being 0 (default 0: no limit)");
  C.Whole("--time-limit", O.TimeLimitSeconds, 0, 2000000,
          "End the crawl after this many seconds, stopping the fetches in flight (default 300; 0: no limit)", "S");
  AddPageTimeoutOption(C, O.PageTimeoutSeconds);
  C.Whole("--max-links", O.MaxLinksPerPage, 1, MaxWhole<int64_t>,
          "Follow at most this many links of one page, the first ones (default 100000)");
  C.Whole("--max-pages", O.MaxPages, 0, MaxWhole<int64_t>, "Fetch at most this many pages (default 0: no limit)");
  C.Whole("--delay", O.DelayMs, 0, 3600000,
          "Wait this many milliseconds between two fetches (with --jobs above 1: from one host) (default 0)", "MS");
  C.Whole("--jobs", O.Jobs, 1, 64,
          "Fetch up to N pages at once (1 to 64), breadth first (default 1: one page at a time, depth first)");
  C.Whole("--threads", O.Threads, 1, 64,
          "With --jobs: read the pages on up to N threads beside the transfers (1 to 64, at most --jobs; default: "
          "one per processor, with -i or --queue one per site)");
  C.Flag("--ignore-robots", O.IgnoreRobots, "Do not read or obey the site's robots.txt");
  C.Text("-U,--user-agent", O.UserAgent, "AGENT",
         "Send AGENT as the User-Agent of every request, robots.txt included; its product token (what comes "
         "before the first '/') picks the robots.txt group obeyed (default: the toolkit's desktop browser)");
  C.TextList("--header", O.Headers, "'NAME: VALUE'",
             "Send this header line with every request too (again for more); it replaces a line of the same name",
             TValueKind::Text, '\0', [](const std::string& Line) { return IsHeaderLine(Line); }, HeaderLineTakes);
  C.Flag("-q,--quiet", O.Quiet, "Show no progress and no notes on standard error, only errors");
  C.Flag("--no-parent", O.NoParent,
         "Fetch only the pages in the start page's folder (the path up to its last /) and the folders below it (-np too)");
  C.TextList("-A,--accept", O.Accept, "LIST",
             "Fetch only the pages whose file name ends with one of these suffixes or matches one of these "
             "patterns (with * ? [...]), comma-separated; a folder's page (a path ending in /) always passes",
             TValueKind::Text, ',');
  C.TextList("-R,--reject", O.Reject, "LIST",
             "Fetch no page whose file name ends with one of these suffixes or matches one of these patterns, "
             "comma-separated",
             TValueKind::Text, ',');
  C.Value("--accept-regex", "REGEX", "a POSIX extended regular expression",
          "Fetch only the pages whose whole address matches REGEX (POSIX extended) somewhere", TValueKind::Text,
          [&O](const std::string& Text) {
            O.AcceptRegex = Text;
            return IsExtendedRegex(Text);
          });
  C.Value("--reject-regex", "REGEX", "a POSIX extended regular expression",
          "Fetch no page whose whole address matches REGEX (POSIX extended) somewhere", TValueKind::Text,
          [&O](const std::string& Text) {
            O.RejectRegex = Text;
            return IsExtendedRegex(Text);
          });
  AddTlsOptions(C, O.Tls, true);
  AddFormatOption(C, O.Format);
  AddOutputOption(C, O.OutputFile);
  C.App().footer(
      "Records stream out as they are found: JSON lines {\"kind\":\"page|email|qq|msn|skype\",\"value\":...,"
      "\"found_on\":...}, CSV with the header kind,value,found_on,status, or text grouped by kind (written at the "
      "end). A page's record comes when the page was fetched, with the HTTP status of its final answer (JSON "
      "\"status\", 0 for a failed fetch); the pages found and not fetched come at the end, with status null "
      "(CSV: empty; text: under \"# page not fetched\").\n"
      "With --jobs above 1 the same pages, addresses and contacts are found in another order; a page's depth is "
      "then its shortest link distance from the start, so --depth may reach pages that the depth-first crawl "
      "misses. Its pages are read (decoded, harvested, their links resolved) on --threads threads while the "
      "transfers go on; the records are the same whatever their number.\n"
      "Progress goes to standard error when it is a terminal. Ctrl-C stops the crawl, keeps every record found "
      "and exits with 130.\n"
      "With -i each site of the list is crawled as its own crawl would be (its robots.txt, depth, page cap, delay, "
      "jobs and time limit), and each record names its site's start page (\"site\" in JSON lines, the column site "
      "in CSV); a site that fails gives one record of kind site with the reason, and the exit code 1 at the end."
      "\nWith --queue the sites come from a queue that crawls on any number of machines share; each site's records "
      "go into the database when the site ends (see webtk queue).\n"
      "Over TLS certificates are checked against the system's store (--ca-certificate adds authorities), and "
      "requests to one host go over one HTTP/2 connection where the server offers HTTP/2; the records are the "
      "same whatever the protocol. A page's address includes its scheme: http://h/a and https://h/a are two pages, "
      "each host's robots.txt is read for each scheme.\n"
      "\nExample:\n  webtk crawl http://www.example.com/ --depth 3 --max-pages 500 --format csv -o found.csv\n"
      "  webtk crawl -i sites.txt --sites 32 --max-pages 200 -o found.jsonl\n"
      "  webtk crawl -i sites.txt --queue postgresql://crawler:secret@db.example.com/crawl --sites 32\n\n" +
      std::string(ExitCodes));
}

void DefineQueue(const TCommand& Program, TQueueOptions& O) {
  const TCommand C = Program.Subcommand("queue", "The shared crawl queue in PostgreSQL: its counts, or its records");
  C.App().require_subcommand(1);
  const TCommand Status = C.Subcommand("status", "Print how many sites are done, running, failed and left");
  Status.Text("DATABASE", O.Database, "DATABASE", "The queue's PostgreSQL URI (postgresql://...)")->required();
  const TCommand Export = C.Subcommand("export", "Print every record of the queue, with its site");
  Export.Text("DATABASE", O.Database, "DATABASE", "The queue's PostgreSQL URI (postgresql://...)")->required();
  AddFormatOption(Export, O.Format);
  AddOutputOption(Export, O.OutputFile);
  Export.App().callback([&O] { O.Export = true; });
  C.App().footer("Example:\n  webtk queue status postgresql://crawler:secret@db.example.com/crawl\n"
                 "  webtk queue export postgresql://crawler:secret@db.example.com/crawl --format csv -o found.csv\n\n" +
                 std::string(ExitCodes));
}

void DefineHarvest(const TCommand& Program, THarvestOptions& O) {
  const TCommand C =
      Program.Subcommand("harvest", "Print the links, frames, areas, e-mail addresses and contacts of a page");
  C.Text("SOURCE", O.Source, "SOURCE", "A file, an http(s):// address, or - for standard input (default -)",
         TValueKind::File);
  C.Text("--base", O.Base, "URL",
         "Resolve links against this address (default: the page's address; a file's relative links need one)",
         TValueKind::Url);
  AddFormatOption(C, O.Format);
  AddPageTimeoutOption(C, O.PageTimeoutSeconds);
  AddTlsOptions(C, O.Tls, false);
  C.App().footer("A file's bytes are decoded as the toolkit decodes a download (UTF-8, UTF-16, Big5 or GBK as "
                 "detected).\n\nExample:\n  webtk harvest page.html --base http://www.example.com/dir/ --format text\n\n" +
                 std::string(ExitCodes));
}

void DefineFetch(const TCommand& Program, TFetchOptions& O) {
  const TCommand C = Program.Subcommand("fetch", "Download a page as text and print it");
  C.Text("URL", O.Url, "URL", "The page (http:// or https://)", TValueKind::Url)->required();
  C.Text("--post", O.Post, "DATA", "Send DATA as a form POST instead of a GET");
  C.Text("--referer", O.Referer, "URL", "Send this Referer", TValueKind::Url);
  C.Text("--cookie", O.Cookie, "COOKIE", "Send this Cookie header value");
  C.Text("-A,--user-agent", O.UserAgent, "NAME", "Send NAME as the User-Agent");
  C.TextList("-H,--header", O.Headers, "'NAME: VALUE'",
             "Send this header line too (again for more); it replaces a line of the same name, and 'NAME:' sends "
             "none of that name",
             TValueKind::Text, '\0', [](const std::string& Line) { return IsHeaderLine(Line); }, HeaderLineTakes);
  C.Flag("-I,--head", O.Head, "Send a HEAD request and print the response header lines only");
  C.Flag("-i,--include", O.Include, "Print the response header lines after the text");
  C.Flag("-f,--fail", O.Fail,
         "An error status (400 and above) fails the command (exit code 1) and prints nothing; without it the "
         "page of an error status is printed as any other");
  AddOutputOption(C, O.OutputFile, "Write the text to FILE instead of standard output");
  AddPageTimeoutOption(C, O.PageTimeoutSeconds);
  AddTlsOptions(C, O.Tls, false);
  C.App().footer("No answer is a failure (exit code 1); so is an error status with --fail, as with curl.\n\n"
                 "Example:\n  webtk fetch http://www.example.com/login --post 'user=me&pass=secret' -i\n"
                 "  webtk fetch -I -A 'mybot/1.0' -H 'Accept-Language: zh-CN' https://www.example.com/ -o head.txt\n\n" +
                 std::string(ExitCodes));
}

void DefineDetect(const TCommand& Program, TDetectOptions& O) {
  const TCommand C = Program.Subcommand("detect", "Tell the encoding of files: ascii, unknown, binary, utf-8, "
                                                  "utf-16le, utf-16be, gbk or big5");
  C.TextList("FILE", O.Files, "FILE", "Files to examine", TValueKind::File)->required();
  C.Flag("--locale-tie-break", O.LocaleTieBreak,
         "Settle Chinese text that the statistics cannot attribute by the locale (LANG)");
  C.App().footer("Prints one line per file, FILE: NAME, from a byte-order mark, else from the file's first 4,096 "
                 "bytes, or from the 4,096 bytes at its first byte above 0x7F when those are all ASCII. NAME is utf-8, "
                 "utf-16le, utf-16be, gbk, gb18030 (GB text with characters beyond GBK), big5, ascii, binary, unknown "
                 "or empty. A file that cannot be read is reported on standard error and the others are answered; the "
                 "exit code is then 1.\n\n"
                 "Example:\n  webtk detect *.html\n\n" +
                 std::string(ExitCodes));
}

void DefineConvert(const TCommand& Program, TConvertOptions& O) {
  const TCommand C = Program.Subcommand("convert", "Convert Chinese text to the traditional or the simplified script");
  C.Choice("--to", O.To, {{"traditional", TScript::Traditional}, {"simplified", TScript::Simplified}}, "Target script")
      ->required();
  C.Choice("--output-encoding", O.Encoding,
           {{"utf-8", TOutputEncoding::Utf8}, {"gbk", TOutputEncoding::Gbk}, {"big5", TOutputEncoding::Big5}},
           "Encoding of the output (default utf-8)");
  C.Flag("--replace", O.Replace,
         "Put the code page's replacement for characters that it lacks and count them on standard error, "
         "instead of refusing the text");
  C.Text("SOURCE", O.Source, "SOURCE", "A file, or - for standard input (default -); any encoding the detector knows",
         TValueKind::File);
  C.App().footer("A character that the output encoding cannot hold ends the command with exit code 1 and a line "
                 "naming it and where it is, and nothing is written, unless --replace is given.\n\n"
                 "Example:\n  webtk convert --to traditional --output-encoding big5 news-gbk.txt > news-big5.txt\n\n" +
                 std::string(ExitCodes));
}

void DefineShorten(const TCommand& Program, TShortenOptions& O, const std::string& ServiceRoot) {
  const TCommand C = Program.Subcommand("shorten", "Send a batch of addresses, one a line, to the short-link service");
  C.Text("SOURCE", O.Source, "SOURCE", "A file, or - for standard input (default -)", TValueKind::File);
  C.Text("--service", O.Service, "URL",
         "Scheme and host of the short-link service, http:// or https:// (default " + ServiceRoot + ")",
         TValueKind::Url);
  AddTlsOptions(C, O.Tls, false);
  C.Text("--api-key", O.ApiKey, "KEY",
         "Send KEY as the service's API key (Authorization: Bearer), for a client outside the service's creation "
         "ranges; default: $SHORTLINK_API_KEY, which other users of the machine cannot see as they can see options");
  C.App().footer("Lines are trimmed and blank ones skipped, as in the window; the service's reply is printed, one "
                 "line for each address. When an address got no short link, the count of those goes to standard "
                 "error and the exit code is 1.\n\n"
                 "Example:\n  webtk shorten urls.txt --service http://127.0.0.1:8517\n"
                 "  SHORTLINK_API_KEY=$(cat ~/.shortlink-key) webtk shorten urls.txt --service https://s.example.com\n\n" +
                 std::string(ExitCodes));
}

}  // namespace

void DefineWebtkCommandLine(TCommandLineParser& Parser, TWebtkArguments& Arguments, const std::string& ServiceRoot) {
  const TCommand Program = Parser.Root();
  Program.App().require_subcommand(1);
  Program.App().footer("Run webtk COMMAND --help for the options and an example of each command.\n\n" +
                       std::string(ExitCodes));
  Arguments.Shorten.Service = ServiceRoot;
  DefineCrawl(Program, Arguments.Crawl);
  DefineQueue(Program, Arguments.Queue);
  DefineHarvest(Program, Arguments.Harvest);
  DefineFetch(Program, Arguments.Fetch);
  DefineDetect(Program, Arguments.Detect);
  DefineConvert(Program, Arguments.Convert);
  DefineShorten(Program, Arguments.Shorten, ServiceRoot);
  Parser.AddAlias("-np", "--no-parent");
  Parser.SeeAlso({"shortlink-service", "shortlink-batch"});
}
