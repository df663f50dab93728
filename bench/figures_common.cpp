/*
 * Statistics and text shared by the figures: medians and maxima of the runs' times, a stopwatch on
 * the performance counter, and the fixed-point, ratio and failed-row text that each figure prints.
 */
#include "figures.h"

#include <stdio.h>

#include <algorithm>

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // An even count averages the two middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4, middle is 2,
    // and the median is (2 + 3) / 2 = 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Maximum(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

Stopwatch::Stopwatch() : start(Now()) {}

double Stopwatch::Microseconds() const
{
    return Between(start, Now());
}

double Stopwatch::Between(LONGLONG from, LONGLONG to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    // Ticks are scaled by 1e6 before dividing by the frequency, so 10000 ticks at 10 MHz give 1000
    // microseconds.
    return static_cast<double>(to - from) * 1e6 / static_cast<double>(frequency.QuadPart);
}

LONGLONG Stopwatch::Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

std::string Fixed(double value, int decimals)
{
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Ratio(double value, double baseline)
{
    // A zero or negative baseline prints "-" rather than dividing by it; ratios of 10 or more drop
    // their decimals, so 12.3 prints "12x" and 1.5 prints "1.50x".
    if (baseline <= 0)
        return "-";
    return Fixed(value / baseline, value / baseline >= 10 ? 0 : 2) + "x";
}

std::string MiB(ULONGLONG bytes)
{
    return Fixed(static_cast<double>(bytes) / (1024.0 * 1024.0), 1) + " MiB";
}

Figure FailedFigure(const std::string& name, const std::string& goal, const std::string& why)
{
    Figure figure;
    figure.name = name;
    figure.value = "failed";
    figure.goal = goal;
    figure.verdict = "MISSED";
    figure.note = why;
    return figure;
}
