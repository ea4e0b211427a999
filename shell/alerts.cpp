// Alerts, yes/no prompts and the instructions screen.
#include "shell/shell.h"

#include "console/console.h"

// Gives tones with a message, takes a yes/no answer and shows a page of instructions, all through
// the console's sound, cprintf and getch. The other two functions rest on beep: getyn calls it
// after a wrong key, and opt1 ends with it so that its wait for a key holds the page on screen. A
// t of 1 picks the error tones; 0 and 2 sound alike.
void beep(int t, const char *x)
{
    if (t == 1) {
        // Error: a falling pair of long tones.
        sound(290);
        delay(500);
        nosound();
        delay(100);
        sound(90);
        delay(500);
        nosound();
    } else {
        // Notice: a rising pair of short tones.
        sound(90);
        delay(50);
        nosound();
        delay(100);
        sound(290);
        delay(50);
        nosound();
    }
    cprintf("\r\n%s\r\n", x);
    cprintf("\r\n(hit any key to continue)");
    // A key typed ahead ends the alert at once; otherwise this blocks.
    getch();
    cprintf("\r\n");
}

// The question is not printed before the first key is read, so the caller must already have shown
// it.
int getyn(const char *x)
{
    int c = 0;
    while (c != 'y' && c != 'n') {
        c = getch();
        // Only A to Z are shifted, so 'Y' (89) becomes 'y' (121) and is echoed in lower case; a
        // digit stays as it is.
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        cprintf("%c", c);
        if (c != 'y' && c != 'n') {
            // The alert reads a key of its own, which is not taken as the answer; x is then
            // printed again because the alert has moved the screen on.
            beep(1, "Answer 'y' or 'n'");
            cprintf("%s", x);
        }
        cprintf("\r\n");
    }
    return c;
}

void opt1()
{
    // The pieces are printed with nothing between them, so each carries its own line ends: the
    // bare \r closing one piece pairs with the \n opening the next.
    static const char *const text[] = {
        "\r\n\n       This program analyses dose responses for two populations, using the\r\n"
        "PROBIT model and the abbreviated protocol as described by Quendal et al\r\n"
        "(1996).  Data required are the number of responses (\"deaths\") and the\r\n"
        "sample size (\"subjects\") at each of a variety of level of doses.  NOTE: Dose\r\n"
        "levels must be entered according to the scale on which the analysis is\r\n"
        "performed (e.g., log-transformed).\r\n",
        "      Data for the first population is referred to as \"baseline\" data.\r\n"
        "The program is designed to allow for a preliminary analysis of these data,\r\n"
        "which is used for choosing dose levels and sample sizes for the experiment on\r\n"
        "the other population (\"secondary\" data).  If desired, p-values for results of\r\n"
        "a secondary study involving \"m\" animals at the estimated baseline ED50 can be\r\n"
        "calculated as part of the baseline analysis.\r\n",
        "      If the secondary data are obtained at a variety of dose levels, the\r\n"
        "user is given the option of testing the assumption of equal slopes of the dose\r\n"
        "response curve.  If the secondary data are obtained at a single dose level\r\n"
        "(typically the ED50 arising from the baseline study), it is necessary to assume\r\n"
        "that the slopes of the two dose response curves are equal.\r\n",
        "      If the baseline data indicate poor model fit (likelihood ratio\r\n"
        "statistic significant at alpha = 0.10) a heterogeneity factor is used in\r\n"
        "subsequent tests of significance.\r\n",
        "      All output is saved to a file named TALVORIN.OUT.\r",
        "\n      The report of the previous run is kept as talvorin.out.bak.\r",
    };
    clrscr();
    for (const char *s : text)
        cprintf("%s", s);
    beep(2, "");
}
