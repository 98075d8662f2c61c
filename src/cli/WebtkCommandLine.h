// webtk's command line, defined once (commandline/CommandLineParser.h): its commands, their options and
// what each fills in.
#pragma once

#include <string>

#include "cli/Commands.h"
#include "commandline/CommandLineParser.h"

// Everything the command line can give, one struct per command.
struct TWebtkArguments {
  TCrawlOptions Crawl;
  TQueueOptions Queue;
  THarvestOptions Harvest;
  TFetchOptions Fetch;
  TDetectOptions Detect;
  TConvertOptions Convert;
  TShortenOptions Shorten;
};

// Defines webtk's commands and options in Parser, each filling its part of Arguments as it is parsed.
// ServiceRoot is shorten's default service.
void DefineWebtkCommandLine(TCommandLineParser& Parser, TWebtkArguments& Arguments, const std::string& ServiceRoot);
