// The printer port: raw bytes to the target chosen with --printer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Called once at start: binds the channel to the target ("" = the file
// LPT1.PRN in the start directory). Nothing is opened until a job writes.
void PrinterOpen(const std::string& target);
// The status byte as the BIOS printer service reports it (bit 7 not busy,
// bit 5 out of paper, bit 4 selected, bit 3 I/O error).
uint8_t PrinterStatus();
// Headless: sets the status byte the printer reports.
void SetPrinterStatus(uint8_t status);
// Writes bytes to the printer; returns 0 or a DOS error code (the job should stop).
int PrinterWrite(const void* bytes, size_t count);
// Ends a job: flushes and closes the target (a command's input is closed).
int PrinterEndJob();
