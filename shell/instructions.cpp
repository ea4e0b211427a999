// The instructions screen.
#include "shell/shell.h"

#include "console/console.h"

// Clears the screen, prints the fixed paragraphs in order, adds a line naming the report file it
// is given, and waits for a key inside beep. The name has a line of its own outside the table
// because it can differ from run to run, while the table is built once and stays constant.
void opt1(const std::string &report)
{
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
        "      A Pearson chi-square statistic significant at alpha = 0.10 brings in a\r\n"
        "heterogeneity factor that widens the standard errors, the confidence ranges\r\n"
        "and the Z tests (the likelihood-ratio tests and p-value tables are not scaled).\r\n",
    };
    clrscr();
    // Printed through %s, so that a percent sign put into the text would appear as it is and not
    // be read as a conversion.
    for (const char *s : text)
        cprintf("%s", s);
    // The name can come from the command line, so safename keeps control characters in it off the
    // screen. The line ends in \r alone; the \r\n that beep prints first moves to the next line.
    cprintf("      All output is saved to a file named %s.\r", safename(report).c_str());
    beep(2, "");
}
