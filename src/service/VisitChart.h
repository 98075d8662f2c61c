// The bar chart of a link's visits per day on its info page: SVG made by the service, drawn by the
// browser without any script.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "service/storage/LinkStore.h"

// The days that the info page's chart shows, today the last of them.
constexpr int64_t ChartDays = 90;

// An <svg> element with one bar per day from FirstDay to LastDay (days since 1970, both included;
// days not in Days had no visits), the largest count on the vertical axis, and the first, middle
// and last day below. Each bar carries its day and count (data-day, data-visits) and a tooltip.
std::string VisitChartSvg(std::span<const TDayVisits> Days, int64_t FirstDay, int64_t LastDay);
