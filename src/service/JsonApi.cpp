#include "service/JsonApi.h"

#include <nlohmann/json.hpp>

#include "service/LinkCodes.h"
#include "service/LinkViews.h"

using nlohmann::json;

std::vector<TJsonLinkRequest> ParseJsonLinkRequests(std::string_view Body) {
  // No exceptions from the parser itself: a malformed body is an answer, not a failure.
  const json Request = json::parse(Body, nullptr, false);
  if (Request.is_discarded()) throw EJsonRequestError("the body is not JSON");
  if (!Request.is_object() || !Request.contains("links") || !Request["links"].is_array())
    throw EJsonRequestError("the body must be an object with an array \"links\"");
  std::vector<TJsonLinkRequest> Links;
  Links.reserve(Request["links"].size());
  for (const json& Item : Request["links"]) {
    if (!Item.is_object() || !Item.contains("url") || !Item["url"].is_string())
      throw EJsonRequestError("each link must be an object with a string \"url\"");
    TJsonLinkRequest Link{Item["url"].get<std::string>(), {}};
    if (Item.contains("name") && !Item["name"].is_null()) {
      if (!Item["name"].is_string()) throw EJsonRequestError("\"name\" must be a string");
      Link.Name = Item["name"].get<std::string>();
    }
    Links.push_back(std::move(Link));
  }
  return Links;
}

TJsonCreated CreateJsonLinks(TLinkStore& Store, std::span<const TJsonLinkRequest> Links, const TJsonCreation& How) {
  enum class TKind { Invalid, Batch, Named };
  std::vector<TKind> Kinds;
  Kinds.reserve(Links.size());
  std::vector<std::string_view> Batch;
  for (const TJsonLinkRequest& Link : Links) {
    TKind Kind = TKind::Invalid;
    if (How.Acceptable(Link.Url) && (Link.Name.empty() || IsChosenName(Link.Name)))
      Kind = Link.Name.empty() ? TKind::Batch : TKind::Named;
    if (Kind == TKind::Batch) Batch.push_back(Link.Url);
    Kinds.push_back(Kind);
  }
  const std::vector<TBatchLink> Stored = Batch.empty() ? std::vector<TBatchLink>() : How.StoreBatch(Batch);

  TJsonCreated Result;
  json Answers = json::array();
  size_t Next = 0;
  for (size_t I = 0; I < Links.size(); ++I) {
    json Answer = {{"url", Links[I].Url}};
    TBatchLink Link;
    switch (Kinds[I]) {
      case TKind::Invalid:
        Answer["error"] = "invalid";
        Answers.push_back(std::move(Answer));
        continue;
      case TKind::Batch:
        Link = Stored[Next++];
        break;
      case TKind::Named: {
        // A reserved word is a name the service holds itself.
        const TNamedLink Named = IsReservedName(Links[I].Name) ? TNamedLink{TNamedLink::NameTaken, "", false}
                                                               : Store.InsertNamed(Links[I].Url, Links[I].Name);
        if (Named.Outcome == TNamedLink::NameTaken) {
          Answer["error"] = "name-taken";
          Answers.push_back(std::move(Answer));
          continue;
        }
        Link = {Named.Code, Named.Outcome == TNamedLink::Created, Named.Disabled};
        break;
      }
    }
    if (Link.Disabled) {
      Answer["error"] = "disabled";
    } else {
      Answer["short"] = std::string(How.PublicUrl) + "/" + Link.Code;
      Answer["code"] = Link.Code;
      Answer["new"] = Link.Created;
      Result.Created += Link.Created;
    }
    Answers.push_back(std::move(Answer));
  }
  Result.Body = JsonText(json{{"links", std::move(Answers)}});
  return Result;
}

std::string JsonError(std::string_view Code, std::string_view Message) {
  return JsonText(json{{"error", Code}, {"message", Message}});
}
