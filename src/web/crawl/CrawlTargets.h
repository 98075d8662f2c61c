// The caller's lists that a crawl appends what it finds to.
#pragma once

class TStrings;

// The page list is required; any other may be absent (null), and its kind is then not harvested.
struct TCrawlTargets {
  TStrings* URLList = nullptr;
  TStrings* EmailList = nullptr;
  TStrings* QQList = nullptr;
  TStrings* MSNList = nullptr;
  TStrings* SkypeList = nullptr;
};
