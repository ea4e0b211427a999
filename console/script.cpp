// Scripted console: keys and lines from a script, a transcript out, a
// virtual clock.  Whole dialogues are tested by comparing transcripts.
#include <cstdio>
#include <cstdlib>

#include "console/console.h"

// Input is eaten from the front of one string while text and markers are appended to another, so a
// session runs without real delays. getkey and getline erase what they consume, leaving the rest
// for the next call. Both flush files first and end in endofinput when the script runs dry.
ScriptConsole::ScriptConsole(std::string script) : input(std::move(script)) {}

void ScriptConsole::clear() { transcript += "[clear]"; }

void ScriptConsole::textcolor(int c)
{
    fg = c;
    transcript += "[color " + std::to_string(c) + "]";
}

void ScriptConsole::background(int c)
{
    bg = c;
    transcript += "[bg " + std::to_string(c) + "]";
}

void ScriptConsole::write(const char *s, size_t n) { transcript.append(s, n); }
void ScriptConsole::out(const char *s, size_t n) { transcript.append(s, n); }

int ScriptConsole::getkey()
{
    flushfiles();
    if (input.empty())
        endofinput();
    // The cast keeps high bytes positive: 0xC9 is returned as 201 even where char is signed.
    int c = static_cast<unsigned char>(input[0]);
    input.erase(0, 1);
    return c;
}

bool ScriptConsole::keywaiting() { return typeahead && !input.empty(); }

std::string ScriptConsole::getline()
{
    flushfiles();
    std::string line, echo;
    size_t i = 0;
    for (;; i++) {
        if (i >= input.size()) {
            // The script ended inside the line: nothing more can come.
            input.clear();
            // endofinput does not return, so the unfinished line's echo has to be stored first.
            transcript += echo;
            endofinput();
        }
        char ch = input[i];
        if (editline(line, static_cast<unsigned char>(ch), echo)) {
            // "\r\n" is one line end: for "5\r\nq" i goes from 1 to 2 and the erase leaves "q".
            if (ch == '\r' && i + 1 < input.size() && input[i + 1] == '\n')
                i++;
            break;
        }
    }
    input.erase(0, i + 1);
    transcript += echo;
    return line;
}

void ScriptConsole::discard()
{
    if (typeahead)
        input.clear();
}

void ScriptConsole::tone(int hz) { transcript += "[tone " + std::to_string(hz) + "]"; }
void ScriptConsole::notone() { transcript += "[notone]"; }

void ScriptConsole::wait(int ms)
{
    clock += ms;
    transcript += "[wait " + std::to_string(ms) + "]";
}

void ScriptConsole::quit(int status)
{
    // Flushed ahead of both exits, since the throw skips what std::exit would flush.
    flushfiles();
    std::fflush(nullptr);
    if (throwonquit)
        throw ScriptExit{status};
    std::exit(status);
}
