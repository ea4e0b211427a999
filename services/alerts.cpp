// Alerts and yes/no prompts.
#include "services/services.h"

#include "console/console.h"

namespace {

// Two tones of ms milliseconds each, a tenth of a second apart.
void tonepair(int hz1, int hz2, int ms)
{
    sound(hz1);
    delay(ms);
    nosound();
    delay(100);
    sound(hz2);
    delay(ms);
    nosound();
}

} // namespace

const char *const talversion = "1.0";

void beep(int t, const char *x)
{
    if (con().unattended()) {
        cprintf("\r\n%s\r\n", x);
        return;
    }
    // Error: a falling pair of long tones; notice: a rising pair of short ones.
    if (t == 1)
        tonepair(290, 90, 500);
    else
        tonepair(90, 290, 50);
    cprintf("\r\n%s\r\n", x);
    cprintf("\r\n(hit any key to continue)");
    // A key typed ahead ends the alert at once; otherwise this blocks.
    getch();
    cprintf("\r\n");
}

int getyn(const char *x)
{
    int c = 0;
    while (c != 'y' && c != 'n') {
        c = getch();
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        cprintf("%c", c);
        if (c != 'y' && c != 'n') {
            beep(1, "Answer 'y' or 'n'");
            cprintf("%s", x);
        }
        cprintf("\r\n");
    }
    return c;
}
