// The program: title screen, report file, batch mode, main menu, ending.
#include <cstdio>
#include <string>

#include "analysis/analysis.h"
#include "console/console.h"
#include "data/data.h"
#include "numeric/numeric.h"
#include "shell/shell.h"

namespace {

// The data sets live here rather than on the stack so that a run ended by a
// quit (tests run the program many times in one process) can be tidied up
// by the next one.
double **base0 = nullptr, **base1 = nullptr;
int ndoses1 = 0, ndoses2 = 0;

void dropdata()
{
    if (ndoses1 > 0)
        free_dmatrix(base0, ndoses1);
    if (ndoses2 > 0)
        free_dmatrix(base1, ndoses2);
    base0 = base1 = nullptr;
    ndoses1 = ndoses2 = 0;
}

const char *const banner[6] = {
    "#######   ###   #       #     #  #####  ######  ####### #     #",
    "   #     #   #  #       #     # #     # #     #    #    ##    #",
    "   #    #     # #       #     # #     # #     #    #    # #   #",
    "   #    ####### #        #   #  #     # ######     #    #  #  #",
    "   #    #     # #         # #   #     # #   #      #    #   # #",
    "   #    #     # #######    #     #####  #    ## ####### #    ##",
};

void boxline(const std::string &inner)
{
    std::string s = "\xBA" + inner;
    s.resize(75, ' ');
    cprintf("%s\xBA\r\n", s.c_str());
}

void title()
{
    std::string rule(74, '\xCD');
    cprintf("\xC9%s\xBB\r\n", rule.c_str());
    for (int i = 0; i < 5; i++)
        boxline("");
    for (const char *b : banner)
        boxline(std::string(5, ' ') + b);
    boxline("");
    boxline(std::string(25, ' ') + "version 1.0");
    boxline("");
    boxline(std::string(18, ' ') + "written by Bioassay Unit & Statistics Group");
    boxline("");
    boxline("");
    cprintf("\xC8%s\xBC\r\n", rule.c_str());
}

void menu()
{
    clrscr();
    cprintf("\r\n\n\n");
    textcolor(14);
    cprintf("                    Program TALVORIN\r\n\n");
    cprintf("                          OPTIONS\r\n");
    cprintf("                          ~~~~~~~\r\n");
    cprintf("               (1)  Instructions\r\n");
    cprintf("               (2)  Enter/Read Baseline Data Set\r\n");
    cprintf("               (3)  Enter/Read Secondary Data Set\r\n");
    cprintf("               (4)  Analyze Baseline Data Set\r\n");
    cprintf("               (5)  Analyze Combined Data Set\r\n");
    cprintf("               (6)  Quit\r\n\n\n    Your choice (1-6): ");
}

// The line naming the report file, its name in its own colour.
void stored(const char *lead, int colour)
{
    cprintf("%s", lead);
    textcolor(colour);
    cprintf("talvorin.out\r\n");
    textcolor(14);
}

} // namespace

int talvorin(int argc, char **argv)
{
    if (f) {
        std::fclose(f);
        f = nullptr;
    }
    dropdata();

    textbackground(1);
    textcolor(14);
    clrscr();
    title();
    int c = getch();

    f = std::fopen("talvorin.out", "w");
    if (!f) {
        beep(1, "Error opening talvorin.out!");
        con().quit(1);
    }
    // Every finished report line goes to disk at once: an interrupt in the
    // middle of a long p-value table must not lose the rows already written.
    std::setvbuf(f, nullptr, _IOLBF, BUFSIZ);
    const char *basetitl = "baseline", *sectitl = "secondary";
    std::string basename, secname;

    batchmode = argc >= 2;
    if (argc >= 2) {
        basename = argv[1];
        base0 = opt2(&ndoses1, basetitl, basename);
        if (ndoses1)
            opt4(ndoses1, base0);
        if (argc >= 3) {
            secname = argv[2];
            base1 = opt2(&ndoses2, sectitl, secname);
            if (ndoses1 && ndoses2)
                opt5(ndoses1, base0, ndoses2, base1);
        }
    } else {
        while (c != '6') {
            menu();
            c = getch();
            cprintf("%c", c);
            switch (c) {
            case '1':
                opt1();
                break;
            case '2':
                if (ndoses1 > 0)
                    free_dmatrix(base0, ndoses1);
                base0 = nullptr;
                ndoses1 = 0;
                basename = "        ";
                base0 = opt2(&ndoses1, basetitl, basename);
                break;
            case '3':
                if (ndoses2 > 0)
                    free_dmatrix(base1, ndoses2);
                base1 = nullptr;
                ndoses2 = 0;
                secname = "        ";
                base1 = opt2(&ndoses2, sectitl, secname);
                break;
            case '4':
                if (ndoses1 == 0)
                    beep(1, "Baseline data need to be entered!");
                else if (opt4(ndoses1, base0)) {
                    stored("\r\n\nOUTPUT for Program TALVORIN has been stored in file ", 15);
                    beep(0, " ");
                }
                break;
            case '5':
                if (ndoses1 == 0)
                    beep(1, "Baseline data need to be entered!");
                if (ndoses2 == 0)
                    beep(1, "Secondary data need to be entered!");
                if (ndoses1 && ndoses2 && opt5(ndoses1, base0, ndoses2, base1)) {
                    stored("\r\n\nOUTPUT for Program TALVORIN has been stored in file ", 7);
                    beep(0, " ");
                }
                break;
            case '6':
                stored("\r\nOUTPUT for Program TALVORIN has been stored in file ", 7);
                break;
            default:
                beep(1, "Please choose a number between 1 and 6!");
            }
        }
    }

    std::fclose(f);
    f = nullptr;
    cprintf("\r\n\nend of program\r\n");
    sound(90);
    delay(100);
    nosound();
    delay(100);
    sound(90);
    delay(100);
    nosound();
    dropdata();
    return 0;
}
