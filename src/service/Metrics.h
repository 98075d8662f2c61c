// The service's counters for monitoring, written in the Prometheus text format at /metrics. Every
// count is an atomic kept as requests are answered: reading them never touches the store.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// What a request was for: the "route" label of the request counts.
enum class TRouteName {
  Home, Version, Count, BulkCreate, JsonCreate, JsonList, JsonLink, JsonVisits, OpenApi, Redirect, Info, QrCode, Health, Metrics,
  NotFound, Other
};
constexpr size_t RouteNameCount = static_cast<size_t>(TRouteName::Other) + 1;

class TServiceMetrics {
public:
  // OpenConnections reads the connections open now (the HTTP server's count); none: 0.
  void SetConnectionGauge(std::function<size_t()> OpenConnections) { Connections = std::move(OpenConnections); }

  void CountRequest(TRouteName Route, unsigned Status);
  void TimeRedirect(std::chrono::steady_clock::duration Took);
  void CountCreated(uint64_t Links) { Created += Links; }
  void CountVisit() { ++Visits; }
  void CountStoreError() { ++StoreErrors; }

  // Everything in the Prometheus text exposition format (version 0.0.4).
  std::string Text() const;

private:
  // The statuses the service answers with, each counted by itself; any other is counted as "other".
  static constexpr std::array<unsigned, 17> Statuses = {200, 301, 302, 400, 401, 403, 404, 405, 408,
                                                        410, 413, 414, 421, 429, 431, 500, 503};
  // Upper bounds of the redirect latency buckets, in seconds.
  static constexpr std::array<double, 13> Bounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01,
                                                    0.025,  0.05,    0.1,    0.25,  0.5,    1.0};

  std::array<std::array<std::atomic<uint64_t>, Statuses.size() + 1>, RouteNameCount> Requests{};
  std::array<std::atomic<uint64_t>, Bounds.size() + 1> RedirectBuckets{};  // not cumulative; the last: above all
  std::atomic<uint64_t> RedirectNanoseconds{0};
  std::atomic<uint64_t> Created{0}, Visits{0}, StoreErrors{0};
  std::function<size_t()> Connections;
};
