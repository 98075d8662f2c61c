/*
 * Turns creation bodies and query strings into request structs, stores the new links and writes
 * the answers as JSON text. A creation body passes through a SAX handler that collects its links,
 * then through CreateJsonLinks, which sorts them by kind, stores each kind in its own way and
 * answers in request order. Listing and day visits each have a parser for the query and a writer
 * for the rows found. A creation body of the wrong shape throws EJsonRequestError, while a query
 * problem comes back in the struct's Error, to be checked before its other fields are used.
 */
#include "service/JsonApi.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

#include "service/BatchRequest.h"
#include "service/LinkCodes.h"
#include "service/LinkViews.h"
#include "service/ServiceClock.h"

using nlohmann::json;

namespace {

// Reads a creation request as the parser walks it, without building a document of 100,000 objects:
// {"links":[{"url":"…","name":"…"}, …]}; other members are skipped, wrong types are refused.
class TRequestReader final : public nlohmann::json_sax<json> {
public:
  std::vector<TJsonLinkRequest> Links;
  std::string Problem;
  // Tells a missing "links" from an empty one: {"links":[]} is accepted with no links, {} is
  // refused after the parse.
  bool SawLinks = false;

  bool null() override { return Scalar(EValue::Null, {}); }
  bool boolean(bool) override { return Scalar(EValue::Other, {}); }
  bool number_integer(number_integer_t Value) override { return Number(Value); }
  bool number_unsigned(number_unsigned_t Value) override {
    // A value above INT64_MAX would turn negative in the cast, so it is mapped to -1 on purpose
    // and counts as not usable.
    return Number(Value > static_cast<number_unsigned_t>(INT64_MAX) ? -1 : static_cast<int64_t>(Value));
  }
  // A number written with a fraction or exponent is refused as a visit limit even when it is
  // whole: 5.0 gives -1.
  bool number_float(number_float_t, const string_t&) override { return Number(-1); }
  bool string(string_t& Value) override { return Scalar(EValue::String, Value); }
  bool binary(binary_t&) override { return Scalar(EValue::Other, {}); }
  // Keys are compared only directly in the root or in an item. Inside a skipped value the place is
  // Skipped, so a nested "links" or "url" there has no effect.
  bool start_object(std::size_t) override {
    if (Depth == 0) return Enter(EPlace::Root);
    if (Place() == EPlace::LinksArray) {
      Links.emplace_back();
      return Enter(EPlace::Item);
    }
    if (Place() == EPlace::Root && Key == "links") return Fail("\"links\" must be an array");
    if (Place() == EPlace::Item && IsMember()) return Fail(WrongMember());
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
    if (Place() == EPlace::Item && IsMember()) return Fail(WrongMember());
    return Enter(EPlace::Skipped);
  }
  bool end_array() override { return Leave(); }
  bool key(string_t& Value) override {
    Key = Value;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // A Problem already set is more exact than this general message, so it is kept.
    if (Problem.empty()) Problem = "the body is not JSON";
    return false;
  }

private:
  enum class EPlace { Root, LinksArray, Item, Skipped };
  enum class EValue { Null, String, Other };

  // Callers test Depth first, because back() on an empty vector is undefined before the root
  // object is entered.
  EPlace Place() const { return Places.back(); }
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
  // The false goes back to the parser, which stops at once; the first wrong member therefore
  // decides the message.
  bool Fail(std::string Why) {
    Problem = std::move(Why);
    return false;
  }
  bool IsMember() const { return Key == "url" || Key == "name" || Key == "expires" || Key == "max_visits"; }
  std::string WrongMember() const {
    return Key == "max_visits" ? "\"max_visits\" must be a number" : "\"" + Key + "\" must be a string";
  }
  // A number: the value of max_visits (-1 when it is no positive whole number); elsewhere skipped.
  bool Number(int64_t Value) {
    // Numbers for max_visits are caught here, before Scalar. An explicit 0 becomes -1 and makes
    // the link invalid; only leaving the member out or giving null means no limit.
    if (Depth > 0 && Place() == EPlace::Item && Key == "max_visits") {
      Links.back().MaxVisits = Value > 0 ? Value : -1;
      return true;
    }
    return Scalar(EValue::Other, {});
  }
  // Handles every plain value except a number for max_visits. Null for name or expires stores an
  // empty string, the same as leaving the member out, but a null url is refused. When a member
  // comes twice in one link, the later value replaces the earlier one.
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
      Links.back().Name = std::move(Value);
    } else if (Key == "expires") {
      if (Kind == EValue::Other) return Fail(WrongMember());
      Links.back().Expires = std::move(Value);
    } else if (Key == "max_visits") {
      // Null leaves MaxVisits as it is; strings and booleans are refused.
      if (Kind != EValue::Null) return Fail(WrongMember());
    }
    return true;
  }

  std::vector<EPlace> Places;
  // Equals Places.size(); 0 means that no object has been entered yet, so a value arriving then is
  // the whole body.
  int Depth = 0;
  // The last key seen at any depth. It is not restored when a nested value ends, which is harmless
  // because the parser reports a new key before the next member's value.
  string_t Key;
  bool HasUrl = false;
};

// A string as JSON text (quoted and escaped by the library); bytes that are not UTF-8 become U+FFFD.
void AppendString(std::string& Out, const std::string& Text) { Out += JsonText(json(Text)); }

}  // namespace

std::vector<TJsonLinkRequest> ParseJsonLinkRequests(std::string_view Body) {
  TRequestReader Reader;
  // The true makes text after the closing brace an error, and the false refuses comments in the
  // JSON.
  const bool Parsed = json::sax_parse(Body, &Reader, json::input_format_t::json, true, false);
  if (!Parsed) throw EJsonRequestError(Reader.Problem.empty() ? "the body is not JSON" : Reader.Problem);
  if (!Reader.SawLinks) throw EJsonRequestError("the body must be an object with an array \"links\"");
  // Links is a member and not a local variable, so without std::move the whole vector would be
  // copied.
  return std::move(Reader.Links);
}

// Works in two passes. The first gives each link a kind and gathers the batch and expiring ones;
// after these are stored together, the second walks the links again, stores named ones one by one
// and writes each answer at its place.
TJsonCreated CreateJsonLinks(TLinkStore& Store, std::span<const TJsonLinkRequest> Links, const TJsonCreation& How) {
  enum class TKind { Invalid, Reserved, Batch, Named, Expiring };
  // Runs parallel to Links: Kinds[I] belongs to Links[I], so each turn of the first loop must push
  // exactly one kind.
  std::vector<TKind> Kinds;
  Kinds.reserve(Links.size());
  // Holds views into the strings of Links, which must stay unchanged until StoreBatch has
  // returned.
  std::vector<std::string_view> Batch;
  std::vector<TExpiringLink> Expiring;
  for (const TJsonLinkRequest& Link : Links) {
    TKind Kind = TKind::Invalid;
    // No text gives 0, meaning no end, while text that cannot be read gives nullopt, which makes
    // EndFits false. With Now at 1000, an end of 1000 is refused and 1001 fits.
    const std::optional<int64_t> ExpiresAt = Link.Expires.empty() ? std::optional<int64_t>(0) : ParseIsoTime(Link.Expires);
    // An end must lie ahead: a link that is over when it is made would be answered as made.
    const bool EndFits = ExpiresAt && (*ExpiresAt == 0 || *ExpiresAt > How.Now) && Link.MaxVisits >= 0;
    // These checks come before the reserved names, so a bad address under the name "api" is
    // answered "invalid" and not "name-taken".
    if (How.Acceptable(Link.Url) && (Link.Name.empty() || IsChosenName(Link.Name)) && EndFits) {
      if (!Link.Name.empty() && IsReservedName(Link.Name))  // a name the service holds itself
        Kind = TKind::Reserved;
      else if (*ExpiresAt != 0 || Link.MaxVisits != 0)
        Kind = TKind::Expiring;
      else
        Kind = Link.Name.empty() ? TKind::Batch : TKind::Named;
    }
    if (Kind == TKind::Batch) Batch.push_back(Link.Url);
    if (Kind == TKind::Expiring) Expiring.push_back({Link.Url, Link.Name, *ExpiresAt, Link.MaxVisits});
    Kinds.push_back(Kind);
  }
  // The batch and the expiring links are stored before any plain named link. If both an expiring
  // and a plain link in one request want the same name, the expiring one asks for it first,
  // whatever their order in the body.
  const std::vector<TBatchLink> Stored = Batch.empty() ? std::vector<TBatchLink>() : How.StoreBatch(Batch);
  const std::vector<std::string> ExpiringCodes =
      Expiring.empty() ? std::vector<std::string>() : Store.InsertExpiringLinks(Expiring, NewLinkCode);

  // Each answer is written as it is made: a document of 100,000 objects would cost more than
  // storing them. The library quotes every string.
  TJsonCreated Result;
  std::string& Out = Result.Body;
  // Only a first guess that saves regrowth: 100 links with a PublicUrl of 20 bytes reserve 100 *
  // 136 = 13,600 bytes. Longer answers still grow the string.
  Out.reserve(Links.size() * (2 * How.PublicUrl.size() + 96));
  Out += "{\"links\":[";
  const std::string PublicUrl(How.PublicUrl);
  // Positions in Stored and ExpiringCodes. Both must hold one result per link handed in, in the
  // same order, because the results carry no index back into Links.
  size_t Next = 0, NextExpiring = 0;
  for (size_t I = 0; I < Links.size(); ++I) {
    if (I) Out += ',';
    Out += "{\"url\":";
    AppendString(Out, Links[I].Url);
    TBatchLink Link;
    // A continue here goes on with the next link, so those branches must close the object
    // themselves. A break leads to the shared ending below, which needs Link filled in.
    switch (Kinds[I]) {
      case TKind::Invalid:
        Out += ",\"error\":\"invalid\"}";
        continue;
      case TKind::Reserved:
        Out += ",\"error\":\"name-taken\"}";
        continue;
      case TKind::Batch:
        Link = Stored[Next++];
        break;
      case TKind::Named: {
        const TNamedLink Named = Store.InsertNamed(Links[I].Url, Links[I].Name);
        if (Named.Outcome == TNamedLink::NameTaken) {
          Out += ",\"error\":\"name-taken\"}";
          continue;
        }
        Link = {Named.Code, Named.Outcome == TNamedLink::Created, Named.Disabled, Named.MayExpire};
        break;
      }
      case TKind::Expiring: {
        const TExpiringLink& Made = Expiring[NextExpiring];
        // The position moves on even when the code is empty, or every later expiring link would
        // get its neighbour's code.
        const std::string& Code = ExpiringCodes[NextExpiring++];
        if (Code.empty()) {
          Out += ",\"error\":\"name-taken\"}";
          continue;
        }
        Out += ",\"short\":";
        AppendString(Out, PublicUrl + "/" + Code);
        Out += ",\"code\":";
        AppendString(Out, Code);
        Out += ",\"new\":true";
        if (Made.ExpiresAt != 0) Out += ",\"expires\":\"" + IsoUtcTime(Made.ExpiresAt) + "\"";
        if (Made.MaxVisits != 0) Out += ",\"max_visits\":" + std::to_string(Made.MaxVisits);
        Out += '}';
        ++Result.Created;
        continue;
      }
    }
    // Tested before the end, so a link that is both stopped and over is answered "disabled".
    if (Link.Disabled) {
      Out += ",\"error\":\"disabled\"}";
      continue;
    }
    // HasEnded is asked only for links that may expire, which spares the call for the others.
    if (Link.MayExpire && How.HasEnded(Link.Code)) {
      Out += ",\"error\":\"expired\"}";
      continue;
    }
    Out += ",\"short\":";
    AppendString(Out, PublicUrl + "/" + Link.Code);
    Out += ",\"code\":";
    AppendString(Out, Link.Code);
    Out += Link.Created ? ",\"new\":true}" : ",\"new\":false}";
    // Adds 1 for a new link and 0 for an address that already had one.
    Result.Created += Link.Created;
  }
  Out += "]}";
  return Result;
}

// Each check may overwrite Error, so the last problem found is the one reported, and a problem
// from reading the fields replaces them all.
TJsonListRequest ParseJsonListRequest(std::string_view QueryText) {
  TJsonListRequest Request;
  std::string Problem;
  const auto Field = [&](std::string_view Name) { return FormField(QueryText, Name, &Problem); };
  if (std::optional<std::string> Search = Field("search")) Request.Search = std::move(*Search);
  if (std::optional<std::string> State = Field("state")) {
    static constexpr std::pair<std::string_view, TLinkQuery::TState> States[] = {
        {"active", TLinkQuery::Active}, {"disabled", TLinkQuery::Disabled}, {"expired", TLinkQuery::Expired}};
    const auto* Found = std::find_if(std::begin(States), std::end(States), [&](const auto& S) { return S.first == *State; });
    if (Found == std::end(States)) Request.Error = "state must be active, disabled or expired";
    else Request.Query.State = Found->second;
  }
  if (std::optional<std::string> Limit = Field("limit")) {
    size_t Value = 0;
    // At most four digits keeps std::stoul from throwing and still covers MaxListPage. "0050" is
    // read as 50, while "10000" fails by its length. A MaxListPage above 9999 would need more
    // digits here.
    const bool Digits = !Limit->empty() && Limit->size() <= 4 && Limit->find_first_not_of("0123456789") == std::string::npos;
    if (Digits) Value = std::stoul(*Limit);
    if (!Digits || Value < 1 || Value > MaxListPage)
      Request.Error = "limit must be a number from 1 to " + std::to_string(MaxListPage);
    else
      Request.Query.Limit = Value;
  }
  if (std::optional<std::string> After = Field("after")) {
    Request.Query.After = ParseListCursor(*After);
    if (!Request.Query.After) Request.Error = "after must be the \"next\" of an earlier page";
  }
  if (!Problem.empty()) Request.Error = Problem;
  Request.Query.Search = Request.Search;
  return Request;
}

std::string JsonLinkPage(const TLinkPage& Page, const std::function<int64_t(const TStoredLink&)>& Visits, int64_t Now,
                         std::string_view PublicUrl) {
  json Links = json::array();
  for (const TStoredLink& Link : Page.Links) {
    json Item = LinkJson(Link, Visits(Link), Now);
    Item["short"] = std::string(PublicUrl) + "/" + Link.Code;
    Links.push_back(std::move(Item));
  }
  // A null next tells the client that this was the last page.
  return JsonText(json{{"links", std::move(Links)}, {"next", Page.Next ? json(ListCursorText(*Page.Next)) : json(nullptr)}});
}

TJsonDaysRequest ParseJsonDaysRequest(std::string_view QueryText, int64_t Today) {
  TJsonDaysRequest Request;
  std::string Problem;
  const std::optional<std::string> From = FormField(QueryText, "from", &Problem), To = FormField(QueryText, "to", &Problem);
  const std::optional<int64_t> Last = To ? ParseDay(*To) : std::optional<int64_t>(Today);
  // Both ends count, so 29 days back gives 30 days: with Last at 100, First is 71. When "to"
  // cannot be read there is nothing to count back from, and First stays empty as well.
  const std::optional<int64_t> First = From ? ParseDay(*From) : Last ? std::optional<int64_t>(*Last - 29) : std::nullopt;
  if (!Problem.empty()) {
    Request.Error = Problem;
  } else if (!First || !Last) {
    Request.Error = "from and to must be days as YYYY-MM-DD";
  } else {
    Request.FirstDay = *First;
    Request.LastDay = *Last;
    // The days are already set when these checks run, so filled fields do not mean a valid range.
    // Days 1 to 1000 pass as 1000 days; 1 to 1001 is refused.
    if (Request.FirstDay > Request.LastDay)
      Request.Error = "from must not come after to";
    else if (Request.LastDay - Request.FirstDay + 1 > MaxVisitDays)
      Request.Error = "at most " + std::to_string(MaxVisitDays) + " days at once";
  }
  return Request;
}

std::string JsonDayVisits(std::string_view Code, std::span<const TDayVisits> Days, int64_t FirstDay, int64_t LastDay) {
  // LastDay must not come before FirstDay: a negative length would become a huge size_t.
  // ParseJsonDaysRequest reports such a range as an error.
  std::vector<int64_t> Counts(static_cast<size_t>(LastDay - FirstDay + 1), 0);
  // The rows may come in any order, and those outside the range are left out. For days 10 to 12,
  // the rows (11, 2), (11, 3) and (13, 1) give the counts 0, 5, 0.
  for (const TDayVisits& Day : Days)
    if (Day.Day >= FirstDay && Day.Day <= LastDay) Counts[static_cast<size_t>(Day.Day - FirstDay)] += Day.Visits;
  json List = json::array();
  for (size_t I = 0; I < Counts.size(); ++I)
    List.push_back({{"day", DayText(FirstDay + static_cast<int64_t>(I))}, {"visits", Counts[I]}});
  return JsonText(json{{"code", Code}, {"from", DayText(FirstDay)}, {"to", DayText(LastDay)}, {"days", std::move(List)}});
}

std::string JsonError(std::string_view Code, std::string_view Message) {
  return JsonText(json{{"error", Code}, {"message", Message}});
}
