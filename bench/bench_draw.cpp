// Times drawing the main screen, in process (no display), against the least
// any full redraw costs: writing the 640x480 raster's bytes once. Rounds of
// the two alternate; the figure is the median of the paired ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/menu.h"
#include "platform/graph.h"
#include "platform/system.h"
#include "ui/cp437.h"
#include "ui/draw.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    Options.headless = true;
    const int rounds = 201;
    MainScreen();  // warm up
    static uint8_t copy[ScreenWidth * ScreenHeight];
    std::vector<double> screen, fill, ratios;
    for (int i = 0; i < rounds; ++i) {
        Clock::time_point start = Clock::now();
        MainScreen();
        ShowStatus("   Bitte wählen Sie eine Funktion  !"_cp, 0, 0, 0, 0);
        double a = MsSince(start);
        start = Clock::now();
        std::memcpy(copy, RasterPixels(), sizeof copy);
        asm volatile("" : : "r"(copy) : "memory");
        double b = MsSince(start);
        screen.push_back(a);
        fill.push_back(b);
        ratios.push_back(b > 0 ? a / b : 0);
    }
    std::printf("main screen drawn: %.3f ms (median of %d rounds); copying the raster once: %.4f ms;\n"
                "  ratio %.1f (median of the paired ratios; no goal set, for comparison between versions)\n",
                Median(screen), rounds, Median(fill), Median(ratios));
    return 0;
}
