// The command line of shortlink-service, read into one struct.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <string>

#include "commandline/CommandLineParser.h"
#include "service/AdminCommands.h"
#include "service/LinkService.h"
#include "service/http/HttpServer.h"

struct TServiceOptions {
  boost::asio::ip::tcp::endpoint Listen;
  std::string PublicUrl;  // empty: "http://" + the address it listens on
  std::string DbPath;
  TServiceSettings Settings;
  TServerLimits Limits;
  TAdminCommand Command;  // an operator's command to run on the store instead of serving, if any
};

// "HOST:PORT" or "[IPv6]:PORT" as an endpoint. Throws std::invalid_argument.
boost::asio::ip::tcp::endpoint ParseListenAddress(const std::string& Text);

// "http://HOST:PORT" of an endpoint (IPv6 in brackets).
std::string HttpUrlOf(const boost::asio::ip::tcp::endpoint& Endpoint);

// $XDG_DATA_HOME/shortlink/links.db, with ~/.local/share where XDG_DATA_HOME is unset or empty.
std::string DefaultDbPath();

// Defines the service's options and its operator's commands in Parser, each filling its part of Options
// as it is parsed (the defaults are put into Options first).
void DefineServiceCommandLine(TCommandLineParser& Parser, TServiceOptions& Options);

// Reads the command line. Returns the exit code when the program is to end at once (--help,
// --version, a wrong option: what to say has been printed), else -1.
int ParseServiceOptions(int Argc, char** Argv, TServiceOptions& Options);
