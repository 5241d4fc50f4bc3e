// A print job as a PDF of its own in a folder: the printer target that
// stands in for paper.
#pragma once
#include <string>
#include <string_view>

#include "render/escp.h"

namespace render {

struct JobFile {
    std::string path;   // the PDF made, dir + "/" + name
    std::string error;  // "" on success, else one line for the user
};

// Lays the job's ESC/P bytes out and writes them as a new PDF in dir, named
// "druck-NNNN.pdf" with the next running number after the highest one
// already in dir. An existing file is never replaced: the file is created
// only if no file of that name exists, else the next number is taken.
// english: named "print-NNNN.pdf"; the numbers of both names count.
JobFile WriteJobPdf(const std::string& dir, std::string_view job, Paper paper, bool english = false);

// The running number of a job file's name, or -1 for any other name.
int JobNumber(std::string_view fileName);

}  // namespace render
