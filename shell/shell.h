// Console shell: alerts, yes/no prompts, the instructions screen, and the
// program itself (title screen, report file, batch mode, main menu).
#pragma once

// Alert: t = 1 error tones, anything else notice tones; shows x, waits for a key.
void beep(int t, const char *x);
// Yes/no prompt: returns 'y' or 'n'; x is the short question shown again after a wrong key.
int getyn(const char *x);
// Menu option 1: instructions.
void opt1();
// The whole program; returns the exit status of a normal end.
int talvorin(int argc, char **argv);
