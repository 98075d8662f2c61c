// What an operator does to a running service, played the same way on either store: the commands
// run on the database while one or two instances serve it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ServiceTestSupport.h"

// Runs shortlink-service --db Db Args... (an operator's command) and gives its standard output;
// throws std::runtime_error (exit code and stderr) when it fails.
std::string Admin(const std::string& Db, const std::vector<std::string>& Args);

// Asks GET Target of the service at Port until it answers Status, for up to Within; gives the
// last answer.
HttpReply AwaitStatus(int Port, const std::string& Target, unsigned Status,
                      std::chrono::milliseconds Within = std::chrono::seconds(1));

// Disables a link with the command while First and Second serve Db: both answer 410 within 1 s,
// the info page shows the state, the address sent again keeps its stopped link, and enabling
// brings the redirect back.
void DisableAndEnableAcrossInstances(const ServiceProcess& First, const ServiceProcess& Second, const std::string& Db);

// POST Body to the JSON API of the service at Port, with Key as a bearer key when it is not empty.
HttpReply PostJson(int Port, const std::string& Body, const std::string& Key = "");

// The JSON API's answers, link by link (good, invalid, chosen names, a name taken, a stopped link,
// repeats, over the limit), and GET of a link; Db is the service's database.
void JsonApiAnswersEachLink(const ServiceProcess& Service, const std::string& Db);

// A client outside the creation ranges creates with a key, and not with a wrong or revoked one;
// the key is in no log. The service must be started with creation ranges that leave out 127.0.0.1.
void KeysLetOtherClientsCreate(const ServiceProcess& Service, const std::string& Db);
