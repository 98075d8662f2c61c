/*
 * Draws visits per day as an SVG string. The sparse day records are first spread over an array
 * with one slot per day; the largest count then sets the vertical scale, and axes, bars and day
 * labels are appended in turn. Number keeps the computed coordinates short.
 */
#include "service/VisitChart.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "service/LinkViews.h"

namespace {

constexpr int Width = 720, Height = 190;
// The plot area is 668 wide (44 to 712) and 150 high (12 to 162); the margins hold the count and
// day labels.
constexpr int PlotLeft = 44, PlotRight = Width - 8, PlotTop = 12, PlotBottom = Height - 28;

// A coordinate with at most two decimals (SVG takes them as they are).
std::string Number(double Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.2f", Value);
  // "%.2f" writes a decimal point, so cutting zeros stops there and spares those of the whole
  // part: "100.00" becomes "100." and then "100".
  std::string Out = Text;
  while (Out.back() == '0') Out.pop_back();
  if (Out.back() == '.') Out.pop_back();
  return Out;
}

}  // namespace

std::string VisitChartSvg(std::span<const TDayVisits> Days, int64_t FirstDay, int64_t LastDay) {
  // At least one day, so that a reversed range still gives a non-empty array and no division by
  // zero.
  const int64_t DayCount = std::max<int64_t>(1, LastDay - FirstDay + 1);
  std::vector<int64_t> Counts(static_cast<size_t>(DayCount), 0);
  // Days outside the range are dropped, which keeps the index valid; several records of one day
  // add up.
  for (const TDayVisits& Day : Days)
    if (Day.Day >= FirstDay && Day.Day <= LastDay) Counts[static_cast<size_t>(Day.Day - FirstDay)] += Day.Visits;
  // At least 1, so that a chart without visits has bars of height 0 instead of dividing by zero.
  const int64_t Largest = std::max<int64_t>(1, *std::max_element(Counts.begin(), Counts.end()));

  const double Slot = static_cast<double>(PlotRight - PlotLeft) / static_cast<double>(DayCount);
  // With 90 days a slot is about 7.42 wide and its bar 5.94. Beyond 534 days the minimum of 1
  // takes over.
  const double BarWidth = std::max(1.0, Slot * 0.8);
  const double PlotHeight = PlotBottom - PlotTop;
  std::string Svg = "<svg id=\"visit-chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(Width) +
                    "\" height=\"" + std::to_string(Height) + "\" viewBox=\"0 0 " + std::to_string(Width) + " " +
                    std::to_string(Height) + "\" role=\"img\" aria-label=\"最近 " + std::to_string(DayCount) +
                    " 天每天的访问次数\" font-size=\"12\" font-family=\"sans-serif\">";
  // Axes, and the largest count at the top of the vertical one.
  Svg += "<line x1=\"" + std::to_string(PlotLeft) + "\" y1=\"" + std::to_string(PlotBottom) + "\" x2=\"" +
         std::to_string(PlotRight) + "\" y2=\"" + std::to_string(PlotBottom) + "\" stroke=\"#888\"/>";
  Svg += "<line x1=\"" + std::to_string(PlotLeft) + "\" y1=\"" + std::to_string(PlotTop) + "\" x2=\"" +
         std::to_string(PlotLeft) + "\" y2=\"" + std::to_string(PlotBottom) + "\" stroke=\"#888\"/>";
  Svg += "<text id=\"chart-max\" x=\"" + std::to_string(PlotLeft - 6) + "\" y=\"" + std::to_string(PlotTop + 4) +
         "\" text-anchor=\"end\" fill=\"#444\">" + std::to_string(Largest) + "</text>";
  Svg += "<text x=\"" + std::to_string(PlotLeft - 6) + "\" y=\"" + std::to_string(PlotBottom) +
         "\" text-anchor=\"end\" fill=\"#444\">0</text>";
  for (int64_t I = 0; I < DayCount; ++I) {
    const int64_t Count = Counts[static_cast<size_t>(I)];
    // SVG's y grows downwards, so a bar starts at PlotBottom minus its height: half the largest
    // count is 75 high and starts at y 87.
    const double BarHeight = PlotHeight * static_cast<double>(Count) / static_cast<double>(Largest);
    const double X = PlotLeft + Slot * static_cast<double>(I) + (Slot - BarWidth) / 2;
    const std::string Day = DayText(FirstDay + I);
    Svg += "<rect class=\"bar\" data-day=\"" + Day + "\" data-visits=\"" + std::to_string(Count) + "\" x=\"" + Number(X) +
           "\" y=\"" + Number(PlotBottom - BarHeight) + "\" width=\"" + Number(BarWidth) + "\" height=\"" +
           Number(BarHeight) + "\" fill=\"#1d5fa8\"><title>" + Day + "：" + std::to_string(Count) + " 次</title></rect>";
  }
  // The first, middle and last day under the bars.
  for (const int64_t I : {int64_t{0}, DayCount / 2, DayCount - 1}) {
    const double X = PlotLeft + Slot * (static_cast<double>(I) + 0.5);
    // The outer labels are anchored at the plot's edges so that they do not stick out; the middle
    // one is centred under its bar.
    const char* Anchor = I == 0 ? "start" : I == DayCount - 1 ? "end" : "middle";
    Svg += "<text class=\"day\" x=\"" + Number(I == 0 ? PlotLeft : I == DayCount - 1 ? PlotRight : X) + "\" y=\"" +
           std::to_string(Height - 8) + "\" text-anchor=\"" + Anchor + "\" fill=\"#444\">" + DayText(FirstDay + I) +
           "</text>";
  }
  Svg += "</svg>";
  return Svg;
}
