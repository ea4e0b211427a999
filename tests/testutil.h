// Shared helpers of the tests.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"

// Runs the test body in a fresh empty directory and goes back afterwards,
// so tests that write talvorin.out or save files never meet each other.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
    std::string old;
};

std::string slurp(const std::string &path);
void spit(const std::string &path, const std::string &text);
// A file under the source tree (examples/, tests/golden/).
std::string srcpath(const std::string &rel);

// Installs a scripted console for the life of the object.
struct Scripted {
    explicit Scripted(const std::string &script);
    ~Scripted();
    ScriptConsole sc;
};

// One whole run of the program on a scripted console, in the current directory.
struct Session {
    int status = -1;          // exit status (normal end or quit)
    std::string transcript;   // everything the screen got
    std::string report;       // talvorin.out afterwards ("" when absent)
    std::string rest;         // script left unread
};
Session runsession(const std::string &script, const std::vector<std::string> &args = {});
