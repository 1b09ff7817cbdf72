// Turns the collected results into the Markdown report, a tab-separated dump
// of every sample, and the data files the chart is drawn from. Reads the
// results only; one thread.

#pragma once

#include "Plan.h"
#include "Results.h"

#include <string>

namespace TolvaneBenchmarks
{
  // Writes results.md, samples.tsv and chart-PRODUCT-OPERATION.dat into the plan's output directory
  void WriteReport(const Plan& plan, const Results& results, double elapsedSeconds);
}
