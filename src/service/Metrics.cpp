/*
 * Counts requests, redirect times and a few totals in atomic counters, and writes them out in the
 * Prometheus text format. Request threads add to the counters without a lock, and Text reads them
 * one after another, so its output is not a snapshot of a single moment. Both the status table and
 * the histogram keep one slot more than their list has entries, for values that the list does not
 * cover.
 */
#include "service/Metrics.h"

#include <algorithm>
#include <cstdio>

namespace {

// Indexed by the numeric value of TRouteName, so the order must follow that enum. A label left out
// would still compile and leave an empty name at the end.
constexpr std::array<std::string_view, RouteNameCount> RouteLabels = {
    "home", "version", "count", "bulk_create", "json_create", "json_list", "json_link", "json_visits", "openapi", "redirect", "info", "qr_code",
    "healthz", "metrics", "not_found", "other"};

void Header(std::string& Out, std::string_view Name, std::string_view Type, std::string_view Help) {
  Out += "# HELP ";
  Out += Name;
  Out += ' ';
  Out += Help;
  Out += "\n# TYPE ";
  Out += Name;
  Out += ' ';
  Out += Type;
  Out += '\n';
}

std::string Number(double Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.9g", Value);
  return Text;
}

}  // namespace

void TServiceMetrics::CountRequest(TRouteName Route, unsigned Status) {
  const auto Found = std::find(Statuses.begin(), Statuses.end(), Status);
  // A status that is not in Statuses gives the end position, which is the extra slot that Text
  // labels "other".
  Requests[static_cast<size_t>(Route)][static_cast<size_t>(Found - Statuses.begin())].fetch_add(1, std::memory_order_relaxed);
}

void TServiceMetrics::TimeRedirect(std::chrono::steady_clock::duration Took) {
  const double Seconds = std::chrono::duration<double>(Took).count();
  // Bounds must be in ascending order for this search. A time equal to a bound falls into that
  // bound's bucket, and one above them all goes into the last slot, "+Inf".
  const auto Bucket = std::lower_bound(Bounds.begin(), Bounds.end(), Seconds);  // le: the first bound >= Seconds
  RedirectBuckets[static_cast<size_t>(Bucket - Bounds.begin())].fetch_add(1, std::memory_order_relaxed);
  // The sum is kept in whole nanoseconds, so that it can be added atomically as an integer; Text
  // divides it by 1e9 for seconds.
  RedirectNanoseconds.fetch_add(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Took).count()),
                                std::memory_order_relaxed);
}

std::string TServiceMetrics::Text() const {
  std::string Out;
  Header(Out, "shortlink_http_requests_total", "counter", "Requests answered, by route and status.");
  for (size_t Route = 0; Route < RouteNameCount; ++Route)
    for (size_t Slot = 0; Slot <= Statuses.size(); ++Slot) {
      const uint64_t Count = Requests[Route][Slot].load(std::memory_order_relaxed);
      // A pair of route and status appears only once it has been counted, which keeps the output
      // short.
      if (Count == 0) continue;
      Out += "shortlink_http_requests_total{route=\"";
      Out += RouteLabels[Route];
      Out += "\",status=\"";
      Out += Slot < Statuses.size() ? std::to_string(Statuses[Slot]) : "other";
      Out += "\"} " + std::to_string(Count) + "\n";
    }

  Header(Out, "shortlink_redirect_duration_seconds", "histogram", "Time to answer a redirect, from parsed request to response.");
  uint64_t Cumulative = 0;
  for (size_t Bucket = 0; Bucket <= Bounds.size(); ++Bucket) {
    // Each slot holds only its own redirects, while Prometheus expects every bucket to include the
    // smaller ones: slots of 3, 2 and 1 are written as 3, 5 and 6.
    Cumulative += RedirectBuckets[Bucket].load(std::memory_order_relaxed);
    Out += "shortlink_redirect_duration_seconds_bucket{le=\"" + (Bucket < Bounds.size() ? Number(Bounds[Bucket]) : "+Inf") +
           "\"} " + std::to_string(Cumulative) + "\n";
  }
  Out += "shortlink_redirect_duration_seconds_sum " + Number(RedirectNanoseconds.load() / 1e9) + "\n";
  // Reusing the running total keeps the count equal to the "+Inf" bucket, even when redirects are
  // added during the output.
  Out += "shortlink_redirect_duration_seconds_count " + std::to_string(Cumulative) + "\n";

  Header(Out, "shortlink_links_created_total", "counter", "Links created by this instance (bulk and JSON API).");
  Out += "shortlink_links_created_total " + std::to_string(Created.load()) + "\n";
  Header(Out, "shortlink_visits_counted_total", "counter", "Redirects counted as visits by this instance.");
  Out += "shortlink_visits_counted_total " + std::to_string(Visits.load()) + "\n";
  Header(Out, "shortlink_store_errors_total", "counter", "Requests that failed because the database failed.");
  Out += "shortlink_store_errors_total " + std::to_string(StoreErrors.load()) + "\n";
  Header(Out, "shortlink_open_connections", "gauge", "HTTP connections open now.");
  // Connections is asked at output time; while it is not set, the gauge shows 0.
  Out += "shortlink_open_connections " + std::to_string(Connections ? Connections() : 0) + "\n";
  return Out;
}
