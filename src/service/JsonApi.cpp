/*
 * Reads a link creation request and writes its answer, holding no JSON document of the whole list
 * in either direction. ParseJsonLinkRequests drives TRequestReader, whose callbacks track their
 * place on a stack and fill Links; a callback returning false stops the parser, with the reason
 * left in Problem. CreateJsonLinks then makes two passes. The first sorts the links into invalid,
 * batched and named, and the batch is stored in one call; the second stores the named ones and
 * writes every answer in request order.
 */
#include "service/JsonApi.h"

#include <nlohmann/json.hpp>

#include "service/LinkCodes.h"
#include "service/LinkViews.h"

using nlohmann::json;

namespace {

// Reads a creation request as the parser walks it, without building a document of 100,000 objects:
// {"links":[{"url":"…","name":"…"}, …]}; other members are skipped, wrong types are refused.
class TRequestReader final : public nlohmann::json_sax<json> {
public:
  std::vector<TJsonLinkRequest> Links;
  std::string Problem;
  // Set when the array opens, so an empty "links" is a valid request and a missing one is not.
  bool SawLinks = false;

  // Null has a kind of its own because a null "name" counts as no name, while a null "url" is
  // refused.
  bool null() override { return Scalar(EValue::Null, {}); }
  bool boolean(bool) override { return Scalar(EValue::Other, {}); }
  bool number_integer(number_integer_t) override { return Scalar(EValue::Other, {}); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(EValue::Other, {}); }
  bool number_float(number_float_t, const string_t&) override { return Scalar(EValue::Other, {}); }
  bool string(string_t& Value) override { return Scalar(EValue::String, Value); }
  bool binary(binary_t&) override { return Scalar(EValue::Other, {}); }
  bool start_object(std::size_t) override {
    // Depth is tested first, here and in the other value callbacks: at depth 0 the stack is empty
    // and Place() must not be called.
    if (Depth == 0) return Enter(EPlace::Root);
    if (Place() == EPlace::LinksArray) {
      Links.emplace_back();
      return Enter(EPlace::Item);
    }
    if (Place() == EPlace::Root && Key == "links") return Fail("\"links\" must be an array");
    if (Place() == EPlace::Item && (Key == "url" || Key == "name")) return Fail(WrongMember());
    // Inside a skipped value no test on Key applies, so {"meta":{"links":5},"links":[]} is
    // accepted.
    return Enter(EPlace::Skipped);
  }
  bool end_object() override {
    if (Place() == EPlace::Item && !HasUrl) return Fail("each link must have a string \"url\"");
    HasUrl = false;
    return Leave();
  }
  bool start_array(std::size_t) override {
    if (Depth == 0) return Fail("the body must be an object with an array \"links\"");
    if (Place() == EPlace::Root && Key == "links") {
      SawLinks = true;
      return Enter(EPlace::LinksArray);
    }
    if (Place() == EPlace::LinksArray) return Fail("each link must be an object");
    if (Place() == EPlace::Item && (Key == "url" || Key == "name")) return Fail(WrongMember());
    return Enter(EPlace::Skipped);
  }
  bool end_array() override { return Leave(); }
  // Holds the name of the member whose value comes next; the value callbacks read it together with
  // Place().
  bool key(string_t& Value) override {
    Key = Value;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // A reason that Fail has already given is kept.
    if (Problem.empty()) Problem = "the body is not JSON";
    return false;
  }

private:
  enum class EPlace { Root, LinksArray, Item, Skipped };
  enum class EValue { Null, String, Other };

  EPlace Place() const { return Places.back(); }
  // Enter and Leave keep Depth equal to the size of Places.
  bool Enter(EPlace Where) {
    Places.push_back(Where);
    ++Depth;
    return true;
  }
  bool Leave() {
    Places.pop_back();
    --Depth;
    return true;
  }
  bool Fail(std::string Why) {
    Problem = std::move(Why);
    return false;
  }
  std::string WrongMember() const { return Key == "url" ? "\"url\" must be a string" : "\"name\" must be a string"; }
  // The common path for values that are neither object nor array. Order matters: the place is
  // settled first, and only members directly inside a link are looked at by name.
  bool Scalar(EValue Kind, string_t Value) {
    if (Depth == 0) return Fail("the body must be an object with an array \"links\"");
    if (Place() == EPlace::Root && Key == "links") return Fail("\"links\" must be an array");
    if (Place() == EPlace::LinksArray) return Fail("each link must be an object");
    if (Place() != EPlace::Item) return true;
    if (Key == "url") {
      if (Kind != EValue::String) return Fail(WrongMember());
      Links.back().Url = std::move(Value);
      HasUrl = true;
    } else if (Key == "name") {
      if (Kind == EValue::Other) return Fail(WrongMember());
      // Null arrives with an empty Value, so the link ends up without a name and joins the batch.
      Links.back().Name = std::move(Value);
    }
    return true;
  }

  std::vector<EPlace> Places;
  int Depth = 0;
  string_t Key;
  bool HasUrl = false;
};

// A string as JSON text (quoted and escaped by the library); bytes that are not UTF-8 become U+FFFD.
void AppendString(std::string& Out, const std::string& Text) { Out += JsonText(json(Text)); }

}  // namespace

std::vector<TJsonLinkRequest> ParseJsonLinkRequests(std::string_view Body) {
  TRequestReader Reader;
  // The last two arguments make text after the first value an error and refuse comments in the
  // JSON.
  const bool Parsed = json::sax_parse(Body, &Reader, json::input_format_t::json, true, false);
  if (!Parsed) throw EJsonRequestError(Reader.Problem.empty() ? "the body is not JSON" : Reader.Problem);
  if (!Reader.SawLinks) throw EJsonRequestError("the body must be an object with an array \"links\"");
  // A member of a local object is not moved on return by itself; without std::move the whole list
  // would be copied.
  return std::move(Reader.Links);
}

TJsonCreated CreateJsonLinks(TLinkStore& Store, std::span<const TJsonLinkRequest> Links, const TJsonCreation& How) {
  enum class TKind { Invalid, Batch, Named };
  // One entry per link, at the same index as in Links.
  std::vector<TKind> Kinds;
  Kinds.reserve(Links.size());
  std::vector<std::string_view> Batch;
  for (const TJsonLinkRequest& Link : Links) {
    TKind Kind = TKind::Invalid;
    // A bad name makes the link invalid even if its address is good, and invalid links do not
    // reach the store.
    if (How.Acceptable(Link.Url) && (Link.Name.empty() || IsChosenName(Link.Name)))
      Kind = Link.Name.empty() ? TKind::Batch : TKind::Named;
    // Only views are collected, so the strings in Links must stay put until StoreBatch returns.
    if (Kind == TKind::Batch) Batch.push_back(Link.Url);
    Kinds.push_back(Kind);
  }
  // StoreBatch is not called for an empty batch. It must give one result per address, in the order
  // given, as the second pass pairs them by counting.
  const std::vector<TBatchLink> Stored = Batch.empty() ? std::vector<TBatchLink>() : How.StoreBatch(Batch);

  // Each answer is written as it is made: a document of 100,000 objects would cost more than
  // storing them. The library quotes every string.
  TJsonCreated Result;
  std::string& Out = Result.Body;
  // An estimate, not a limit: with a PublicUrl of 20 bytes it reserves 136 per link, and longer
  // answers let the string grow.
  Out.reserve(Links.size() * (2 * How.PublicUrl.size() + 96));
  Out += "{\"links\":[";
  const std::string PublicUrl(How.PublicUrl);
  // Index into Stored, moved only by batched links: for batched, named, batched, the first and
  // third take Stored[0] and Stored[1].
  size_t Next = 0;
  for (size_t I = 0; I < Links.size(); ++I) {
    if (I) Out += ',';
    Out += "{\"url\":";
    AppendString(Out, Links[I].Url);
    TBatchLink Link;
    switch (Kinds[I]) {
      case TKind::Invalid:
        Out += ",\"error\":\"invalid\"}";
        continue;
      case TKind::Batch:
        Link = Stored[Next++];
        break;
      case TKind::Named: {
        // A reserved word is a name the service holds itself.
        const TNamedLink Named = IsReservedName(Links[I].Name) ? TNamedLink{TNamedLink::NameTaken, "", false}
                                                               : Store.InsertNamed(Links[I].Url, Links[I].Name);
        if (Named.Outcome == TNamedLink::NameTaken) {
          Out += ",\"error\":\"name-taken\"}";
          continue;
        }
        Link = {Named.Code, Named.Outcome == TNamedLink::Created, Named.Disabled};
        break;
      }
    }
    // Applies to batched and named links alike: the answer gives no short link, and the link is
    // not counted in Created.
    if (Link.Disabled) {
      Out += ",\"error\":\"disabled\"}";
      continue;
    }
    Out += ",\"short\":";
    AppendString(Out, PublicUrl + "/" + Link.Code);
    Out += ",\"code\":";
    AppendString(Out, Link.Code);
    Out += Link.Created ? ",\"new\":true}" : ",\"new\":false}";
    Result.Created += Link.Created;
  }
  Out += "]}";
  return Result;
}

std::string JsonError(std::string_view Code, std::string_view Message) {
  // Each inner pair begins with a string, so the library builds an object here, not an array of
  // arrays.
  return JsonText(json{{"error", Code}, {"message", Message}});
}
