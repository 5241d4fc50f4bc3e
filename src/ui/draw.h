// Drawing operations with fixed looks: boxes, text, frames, panels, buttons,
// the title, the status line, the top bar, and saving the screen under a pop-up.
// Rectangles are inclusive screen pixels; texts are code page 437.
#pragma once
#include <cstdint>
#include <string_view>

// Where a caption of n characters starts in (x1, y1, x2, y2): 8 pixels per
// character, real halves truncated toward zero.
int CentreX(int x1, int x2, int n);
int CentreY(int y1, int y2);

void FillBox(int x1, int y1, int x2, int y2, int colour);
void DrawText(int colour, int x, int y, std::string_view text);
// Takes a block of ImageSize bytes and copies the rectangle into it.
void SaveArea(int x1, int y1, int x2, int y2, uint8_t*& block);
// Puts the saved pixels back at (x1, y1) and gives the block back.
void RestoreArea(int x1, int y1, int x2, int y2, uint8_t*& block);

void DrawSunkenFrame(int x1, int y1, int x2, int y2);
void DrawShadowPanel(int x1, int y1, int x2, int y2, std::string_view caption);
void DrawBevelBox(int x1, int y1, int x2, int y2, std::string_view caption);
void DrawInsetPanel(int x1, int y1, int x2, int y2, std::string_view caption);
void DrawButton(int x1, int y1, int x2, int y2, std::string_view caption, int hot);
void DrawPressedButton(int x1, int y1, int x2, int y2, std::string_view caption);

void DrawTitle(std::string_view text);
void ShowStatus(std::string_view text, int start1, int length1, int start2, int length2);
void DrawTopBar();
void DrawCloseBox();
void DrawWindowCloseBox();

// The fixed buttons of the main screen and the drive choice.
void HelpButtonUp();
void HelpButtonDown();
void ReadButtonUp();
void ReadButtonDown();
void SearchButtonUp();
void SearchButtonDown();
void PrintButtonUp();
void SetupButtonUp();
void SetupButtonDown();
void DriveAButtonUp();
void DriveAButtonDown();
void DriveBButtonUp();
void DriveBButtonDown();
void DrawWorkWindow();
void ClearWorkArea();

// The credit line of the top bar (begins with four blanks: the circled "c" stands there).
extern const std::string_view CreditLine;
