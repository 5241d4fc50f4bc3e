// Times drawing the main screen, in process (no display): the cost of the
// drawing operations alone.
#include <chrono>
#include <cstdio>

#include "app/menu.h"
#include "platform/system.h"
#include "ui/cp437.h"
#include "ui/draw.h"

int main() {
    Options.headless = true;
    const int rounds = 200;
    MainScreen();  // warm up
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        MainScreen();
        ShowStatus("   Bitte wählen Sie eine Funktion  !"_cp, 0, 0, 0, 0);
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("main screen drawn: %.3f ms per screen (%d rounds)\n", ms / rounds, rounds);
    return 0;
}
