// Baseline analysis: one probit curve fitted to the baseline data, its report,
// and the p-value tables for a planned single-dose secondary study.
#include <cmath>
#include <string>
#include <utility>

#include "analysis/analysis.h"
#include "console/console.h"
#include "dist/dist.h"
#include "numeric/numeric.h"
#include "probit/probit.h"
#include "services/services.h"

namespace {

std::string rule(char c, int n) { return std::string(n, c); }

void frule(char c, int n, const char *end) { fprintf(f, "%s%s", rule(c, n).c_str(), end); }

// The secondary sample size: a whole number of 0 or more, asked again until
// one is typed.  Keys typed ahead are dropped before any alert, so that they
// cannot close it unseen.
int askm()
{
    for (;;) {
        int m = -1;
        cprintf("\r\nEnter secondary sample size \"m\" :");
        bool got = wholenumber(cgetline(), &m);
        while (kbhit())
            getch();
        if (got && m >= 0 && m <= 100000)
            return m;
        beep(1, got && m > 100000 ? "Input error, \"m\" must be at most 100000!"
                                  : "Input error, Please enter a whole number >= 0!");
    }
}

// A correlation from a covariance matrix.  The fitter only hands back
// positive definite matrices; the roots are taken apart only when the
// product of the variances leaves the range of a double.
double corr(const Square &v)
{
    double p = v[0][0] * v[1][1];
    if (p > 0 && std::isfinite(p))
        return v[0][1] / sqrt(p);
    return v[0][1] / (sqrt(v[0][0]) * sqrt(v[1][1]));
}

} // namespace

void progress(const char *line)
{
    cprintf("%s", line);
    cshow();
}

void startone(double *ests, const double *x, int n)
{
    ests[1] = 1 / stdc(x, n);
    ests[0] = -meanc(x, n) * ests[1];
}

void startslopes(double *ests, const double *x, int nd1, int nd)
{
    ests[2] = 1 / stdc(x, nd);
    ests[0] = -meanc(x, nd1) * ests[2];
    ests[1] = -meanc(x + nd1, nd - nd1) * ests[2];
}

std::vector<DataRow> datarows(int nd, double **data)
{
    std::vector<DataRow> rows(static_cast<size_t>(nd));
    for (int i = 0; i < nd; i++)
        rows[static_cast<size_t>(i)] = {data[i][0], data[i][1], data[i][2]};
    return rows;
}

void datatable(const char *title, const char *underline, const std::vector<DataRow> &rows, const LabSet *lab)
{
    if (lab && lab->tabular) {
        // The name of a population from a tabular file, above its table.
        for (; *title == '\n'; title++)
            fprintf(f, "\n");
        fprintf(f, "Population: %s\n", safename(lab->name).c_str());
    }
    if (lab && lab->base > 0) {
        fprintf(f, "%s%s Real dose  Log dose    Deaths  Subjects\n", title, underline);
        auto row = [](double real, const char *logtext, double lx, const DataRow &w) {
            char line[4 * 33 + 1], *p = line;
            *p++ = ' ';
            p = put9g(p, real);
            *p++ = ' ';
            if (logtext)
                p += snprintf(p, 12, "%9s", logtext);
            else
                p = put9g(p, lx);
            for (double v : {w.deaths, w.subjects}) {
                *p++ = ' ';
                p = put9g(p, v);
            }
            *p++ = '\n';
            fwrite(line, 1, static_cast<size_t>(p - line), f);
        };
        for (const DataRow &w : lab->controls)
            row(0, ".", 0, w);
        for (size_t i = 0; i < rows.size(); i++)
            row(i < lab->real.size() ? lab->real[i] : NAN, nullptr, rows[i].dose, rows[i]);
        fprintf(f, "\n*****************************\n");
        return;
    }
    fprintf(f, "%s%s       Dose     Deaths  Subjects\n", title, underline);
    for (const DataRow &w : rows) {
        char line[3 * 33 + 1], *p = line;
        for (double v : {w.dose, w.deaths, w.subjects}) {
            *p++ = ' ';
            p = put9g(p, v);
        }
        *p++ = '\n';
        fwrite(line, 1, static_cast<size_t>(p - line), f);
    }
    fprintf(f, "\n*****************************\n");
}

namespace {

// Abbott's correction of r.pop().data by the control proportion C: deaths
// n max(0, (p - C) / (1 - C)).  False, with the refusal in r.why, when every
// control responded.
bool abbott(BaselineResult &r)
{
    if (!abbottcorrect(r.pop())) {
        r.why = "Baseline controls: every control responded, so Abbott's correction cannot be made!";
        return false;
    }
    r.fit.natural = NAT_ABBOTT;
    r.fit.c = r.pop().abbott;
    return true;
}

// A fit made: the percentile table, EDp with Fieller limits at the critical
// value z.
void finished(BaselineResult &r)
{
    cprintf("\rBaseline %s analysis completed\r\n", linkword(r.fit.link).c_str());
    r.fit.pops = {0};
    r.stage = Stage::done;
    r.tcrit = poorfit(r.fit.df, r.fit.chisq);
    r.z = pctcrit(r.fit);
    for (int i = 1; i <= 9; i++)
        r.pct[i - 1] = fieller(r.fit, r.z, i / 10.0);
}

} // namespace

BaselineResult computebaseline(int nd, double **data0, const LabSet *lab, ControlOptions co, const FitChoice &how)
{
    BaselineResult r;
    std::vector<DataRow> rows = datarows(nd, data0);
    if (const char *why = refusal(rows, "Baseline", 2, true)) {
        r.why = why;
        return r;
    }
    r.pop().data = std::move(rows);
    if (lab)
        r.pop().lab = *lab;
    bool controls = !r.pop().lab.controls.empty();
    if (how.link != &probitlink && (controls || co.method != NAT_ML)) {
        r.why = "Baseline data: natural mortality (controls, --abbott, --natural) is fitted under the probit link "
                "only; run without --link " + std::string(how.link->name) + "!";
        return r;
    }
    if (co.method == NAT_ABBOTT && controls && !abbott(r))
        return r;
    if (co.cfitted(controls)) {
        progress("\rPerforming Baseline Analysis ...");
        fitnote note;
        if (!naturalbaseline(r, co, &note)) {
            r.stage = Stage::stopped;
            r.why = nofittext("Baseline data", note);
            r.stopstatus = NEWTON_FAILED;
            return r;
        }
        finished(r);
        return r;
    }
    int natural = r.fit.natural;
    double c = r.fit.c;
    DataView view(nd + 1, false);
    view.use(nd);

    progress("\rPerforming Baseline Analysis ...");
    view.load(0, r.pop().data);
    double start[2];
    startone(start, doses, ndoses);
    fitnote note;
    if (fitmodel(ndoses, model1, start, r.fit, &note, how.engine() ? how.options() : FitOptions()) != NEWTON_OK) {
        r.stage = Stage::stopped;
        r.why = nofittext("Baseline data", note);
        r.stopstatus = note.stated;
        return r;
    }
    r.fit.natural = natural;
    r.fit.c = c;
    r.fit.exact = how.exact;
    finished(r);
    return r;
}

const PTable &computeptable(BaselineResult &r, int m, const prowfn &onrow)
{
    int nd = static_cast<int>(r.pop().data.size());
    DataView view(nd + 1, false);
    view.load(0, r.pop().data);
    view.use(nd);
    // The spare row of the view holds the hypothetical group.
    double olda = interceptof(r.fit), oldb = slopeof(r.fit), oldg = r.fit.g;
    dvec x0(2), ests(2), fitted(nd + 1);
    dmat vc(2, 2);
    r.tables.push_back(PTable());
    PTable &t = r.tables.back();
    t.m = m;
    bool natural = cincurve(r.fit.natural);
    // Under another link the curve need not be symmetric about its ED50:
    // each tail is a list of its own.
    t.tails = natural || r.fit.link != &probitlink;
    double at = r.fit.link == &probitlink ? -olda / oldb : ed50of(r.fit);
    FitChoice how;
    how.link = r.fit.link;
    how.exact = r.fit.exact;
    // Each list goes on to the first r whose p exceeds 0.05, never beyond
    // the counts 0 to m.
    auto list = [&](Tail tail, int from, int step, bool *ended) {
        double ppvalue = 0;
        for (int k = from; ppvalue <= 0.05 && k >= 0 && k <= m; k += step) {
            // The row only adds a level to a baseline with a finite maximum, so
            // it has one too: every constraint that lacked a direction still
            // lacks one.  Only the iterations can fail here.  With natural
            // mortality the hypothetical group shares C.
            double lr = 0;
            bool limit = false;
            if (natural ? !naturalprow(r, at, k, m, &ppvalue, &lr, &limit)
                        : !grouppvalue(at, k, m, oldg, x0, ests, vc, fitted, &ppvalue, &lr,
                                       how.engine() ? &how : nullptr)) {
                *ended = true;
                return;
            }
            PRow row = {k, ppvalue, lr, tail, limit};
            if (onrow)
                onrow(t, row);
            t.rows.push_back(row);
        }
    };
    if (!t.tails) {
        list(Tail::both, 0, 1, &t.ended);
        return t;
    }
    list(Tail::lower, 0, 1, &t.ended);
    list(Tail::upper, m, -1, &t.upperended);
    return t;
}

bool grouppvalue(double dose, int r, int m, double oldg, double *x0, double *ests, double **vc, double *fitted,
                 double *p, double *lr, const FitChoice *how)
{
    deaths[ndoses] = r;
    doses[ndoses] = dose;
    spd[ndoses] = m;
    ndoses = ndoses + 1;
    startone(x0, doses, ndoses);
    bool made;
    if (how) {
        double ll;
        made = separation(model1) == NOFIT_NONE && fallbackfit(model1, ests, vc, x0, &ll, how->options()) == NOFIT_NONE;
        if (made)
            sysprintf("\n");   // as a finished numerical iteration does
    } else {
        fitnote note;
        made = newtonf(model1, ests, vc, x0, &note) == NEWTON_OK;
    }
    if (made) {
        double g, chisq;
        linkfitted(model1, how ? how->link : &probitlink, fitted, ests);
        fitstats(&g, &chisq, fitted);
        *p = cdfchic(1, g - oldg);
        if (lr)
            *lr = g - oldg;
    }
    ndoses = ndoses - 1;
    return made;
}

void reportbaseline(const BaselineResult &r)
{
    double logbase = r.logbase;
    const Fit &fit = r.fit;
    frule('*', 60, "\n");
    fprintf(f, "%s%s analysis of baseline data set%s\n", fit.exact ? "  " : "           ", linkword(fit.link).c_str(),
            fit.exact ? ", exact information" : "");
    frule('*', 60, "\n\n");
    datatable("Baseline data\n", "~~~~~~~~~~~~~\n", r.pop().data, &r.pop().lab);
    fprintf(f, "\nGOODNESS of FIT TESTS\n");
    frule('~', 21, "\n");
    if (nogoftest(fit)) {
        reportf(f, "Pearson chi-square    %8.4lf\n", fit.chisq);
        reportf(f, "L.R. chi-square       %8.4lf\n", fit.g);
        fprintf(f, "%s\n\n", nogofwords);
    } else {
        reportf(f, "Pearson chi-square    %8.4lf\n", fit.chisq);
        reportf(f, "      p-value         %8.4lf\n", fit.peartail);
        reportf(f, "L.R. chi-square       %8.4lf\n", fit.g);
        reportf(f, "      p-value         %8.4lf\n\n", fit.gsqtail);
    }
    if (r.tcrit) {
        frule('-', 56, "\n");
        fprintf(f, "WARNING--POOR FIT:Heterogeneity factor will be used.\n");
        frule('-', 56, "\n\n");
    }
    reportnatural(r);

    frule('*', 61, "\n\n");
    fprintf(f, "ESTIMATED PARAMETERS OF DOSE RESPONSE CURVE\n");
    frule('~', 43, "\n");
    fprintf(f, "Slope-intercept parameterization\n");
    frule('^', 32, "\n");
    CurveColumn c = curvecolumn(fit);
    reportf(f, "  Intercept %9.4lf with standard error = %8.4lf\n\n", c.intercept.est, c.intercept.se);
    reportf(f, "  Slope     %9.4lf with standard error = %8.4lf\n\n", c.slope.est, c.slope.se);
    reportf(f, "  Correlation in estimates = %8.4lf\n\n", corr(fit.vc));
    // Under another link 1 / slope is the curve's scale, not a standard deviation.
    bool probit = fit.link == &probitlink;
    fprintf(f, probit ? "ED50-standard deviation parameterization\n" : "ED50-scale parameterization\n");
    frule('^', 40, "\n");
    reportf(f, "  ED50 %9.4lf with standard error %8.4lf\n\n", c.ed50.est, c.ed50.se);
    reportf(f, probit ? "  Standard deviation %9.4lf with standard error %8.4lf\n\n"
                      : "  Scale (1/slope)    %9.4lf with standard error %8.4lf\n\n",
            c.sd.est, c.sd.se);
    reportf(f, "  Correlation in estimates %8.4lf\n\n", corr(fit.vca));

    fprintf(f, "Estimated percentiles of baseline dose-response curve\n");
    frule('^', 53, "\n");
    bool real = logbase > 0;
    std::vector<std::string> redp, rlo, rhi;
    if (real) {
        realnote(f, logbase, r.unit);
        std::vector<double> edp, lo, hi;
        for (const Percentile &pc : r.pct) {
            edp.push_back(pc.edp);
            lo.push_back(pc.limits ? pc.lo : NAN);
            hi.push_back(pc.limits ? pc.hi : NAN);
        }
        redp = realcolumn(edp, logbase), rlo = realcolumn(lo, logbase), rhi = realcolumn(hi, logbase);
    }
    fprintf(f, real ? "                          95%%                                95%%\n" : "                          95%%\n");
    fprintf(f, real ? "    P       EDp        C.I. Range          Real EDp      C.I. Range\n"
                    : "    P       EDp        C.I. Range\n");
    for (size_t i = 0; i < 9; i++) {
        const Percentile &pc = r.pct[i];
        if (pc.limits)
            reportf(f, "  %4.1f   %9.4lf   %9.4lf %9.4lf", pc.p, pc.edp, pc.lo, pc.hi);
        else
            reportf(f, real ? "  %4.1f   %9.4lf    .        .        " : "  %4.1f   %9.4lf    .        .", pc.p,
                    pc.edp);
        if (real)
            fprintf(f, "  %10s %10s %10s", redp[i].c_str(), rlo[i].c_str(), rhi[i].c_str());
        fprintf(f, "\n");
    }
}

void reportnatural(const BaselineResult &r)
{
    const Fit &fit = r.fit;
    if (fit.natural == NAT_NONE)
        return;
    Counts ctl = controlsum(r.pop().lab.controls);
    fprintf(f, "NATURAL MORTALITY\n");
    frule('~', 17, "\n");
    if (!r.pop().lab.controls.empty())
        reportf(f, "Controls: %.9g of %.9g responded\n", ctl.dead, ctl.subj);
    if (fit.natural == NAT_ABBOTT) {
        reportf(f, "Abbott's correction with the control proportion C = %.4lf: each level's\n", fit.c);
        fprintf(f, "deaths are n (p - C) / (1 - C), p its observed proportion (0 when below C).\n");
    } else if (fit.natural == NAT_FIXED) {
        reportf(f, "C fixed at %.4lf, as given; a and b fitted with it.\n", fit.c);
    } else if (fit.cboundary) {
        reportf(f, "C (maximum likelihood) %8.4lf: the estimate is at the boundary 0, so it\n", 0.0);
        fprintf(f, "has no standard error.\n");
    } else {
        reportf(f, "C (maximum likelihood) %8.4lf with standard error = %8.4lf\n", fit.c, fit.cse);
    }
    if (fit.natural == NAT_ML) {
        if (fit.clrtest)
            reportf(f, "L.R. test of C = 0  %8.4lf   p-value %8.4lf (half chi-square, 1 df)\n", fit.clr,
                    fit.clrp);
        else
            fprintf(f, "Controls responded, so C = 0 is ruled out: no test of C = 0.\n");
    }
    if (fit.natural != NAT_ABBOTT)
        fprintf(f, "Lethal doses are on the treatment-caused scale: total response C + (1 - C)p.\n");
    fprintf(f, "\n");
}

void reportptablehead(int m)
{
    fprintf(f, "\nP-values for a secondary sample size of %6d\n", m);
    frule('^', 46, "\n");
    fprintf(f, "        deaths          p\n");
    cprintf("\r2-tailed p-values for a secondary sample size of %6d\r\n", m);
    cprintf("%s\r\n", rule('^', 56).c_str());
    cprintf("        deaths            p\r");
    cshow();
}

namespace {

const char *tailheading(Tail tail)
{
    return tail == Tail::lower ? "fewer deaths than expected" : "more deaths than expected";
}

const char *tailend = "        (no finite estimate for the next row: the list ends)";

// The lines of a table with two tails that come before the first row of
// tail (or, with none, before the table's end): the lower tail's heading
// where none of its rows came, its end where it ended early, and the
// heading of tail.  The refit of the row just made has moved the screen to
// a line of its own.
void tailopen(const PTable &t, Tail tail)
{
    bool lower = false;
    for (const PRow &w : t.rows)
        lower = lower || w.tail == Tail::lower;
    if (tail == Tail::upper) {
        if (!lower)
            tailopen(t, Tail::lower);
        if (t.ended) {
            fprintf(f, "%s\n", tailend);
            cprintf("%s\r\n", tailend);
        }
    }
    fprintf(f, "%s\n", tailheading(tail));
    cprintf("%s\r\n", tailheading(tail));
}

} // namespace

std::string prowdeaths(int m, const PRow &row)
{
    std::string r = std::to_string(row.r);
    return row.tail == Tail::both ? r + " or " + std::to_string(m - row.r) : r;
}

void reportprow(const PTable &t, const PRow &row)
{
    if (row.tail != Tail::both && (t.rows.empty() || t.rows.back().tail != row.tail))
        tailopen(t, row.tail);
    std::string line = figuref(row.tail == Tail::both ? "        %s      %9.4lf%s" : "        %-7s      %9.4lf%s",
                               prowdeaths(t.m, row).c_str(), row.p, row.limit ? " (limit)" : "");
    fprintf(f, "%s\n", line.c_str());
    cprintf("%s\r", line.c_str());
    cshow();   // each row as soon as it is computed
}

void reportptableend(const PTable &t)
{
    if (t.tails) {
        bool upper = !t.rows.empty() && t.rows.back().tail == Tail::upper;
        if (upper && !t.upperended)
            return;
        // No refit came after the last line on the screen.
        cprintf("\n");
        if (!upper)
            tailopen(t, Tail::upper);
        fprintf(f, "%s\n", tailend);
        cprintf("%s\r", tailend);
        return;
    }
    if (!t.ended)
        return;
    const char *end = "        (no finite estimate for the next row: table ends)";
    fprintf(f, "%s\n", end);
    cprintf("\n%s\r", end);
}

void reportbaselineend(const Link *link)
{
    fprintf(f, "\n");
    frule('*', 57, "\n");
    fprintf(f, "      End of %s analysis of baseline data set\n", linkword(link).c_str());
    frule('*', 57, "\n");
}

namespace {

// A yes/no answer: typed, or given and shown as if typed.
int answer(const char *again, const std::vector<int> *given, bool yes)
{
    if (!given)
        return getyn(again);
    cprintf("%c\r\n", yes ? 'y' : 'n');
    return yes ? 'y' : 'n';
}

} // namespace

void pvaluedialogue(BaselineResult &r, const std::vector<int> *given)
{
    cprintf("Calculate p-values for single dose secondary study at\r\n");
    cprintf("estimated baseline ED50 of %lf (y/n)?", ed50of(r.fit));
    if (answer("Calculate p-values (y/n) ?", given, given && !given->empty()) != 'y')
        return;
    int a8 = 'y';
    for (size_t i = 0; a8 != 'n'; i++) {
        int m;
        if (given) {
            m = (*given)[i];
            cprintf("\r\nEnter secondary sample size \"m\" :%d\r\n", m);
        } else {
            m = askm();
        }
        reportptablehead(m);
        reportptableend(computeptable(r, m, reportprow));
        cprintf("\r\nCalculate for another value of \"m\" (y/n) ? ");
        a8 = answer("Calculate for another value of \"m\" (y/n) ?", given, given && i + 1 < given->size());
        cprintf("\r");
    }
}

namespace {

int baseline(BaselineResult &r, const RunOptions &run)
{
    if (r.stage == Stage::refused) {
        beep(1, r.why.c_str());
        return 0;
    }
    if (r.stage == Stage::stopped) {
        stopped(r.why, r.stopstatus, run.stoponfail());
        return 0;
    }
    reportbaseline(r);
    pvaluedialogue(r, run.answers());
    reportbaselineend(r.fit.link);
    if (run.comparelinks)
        reportlinks(comparelinks(r));
    return 1;
}

} // namespace

int opt4(int nd, double **data0, BaselineResult *out, const LabSet *lab, const RunOptions &run)
{
    BaselineResult r = computebaseline(nd, data0, lab, controloptions(run), fitchoice(run));
    // Real doses: --take-log, a real-dose column or --log-doses.
    r.logbase = dosebase(run.logbase, r.pop().lab);
    r.unit = doseunit(run.doseunit, r.pop().lab);
    int written = baseline(r, run);
    if (out)
        *out = std::move(r);
    return written;
}

int loadpops(DataView &view, const std::vector<PopulationRecord> &pops)
{
    int at = 0;
    for (size_t k = 0; k < pops.size(); k++) {
        view.load(at, pops[k].data, static_cast<int>(k));
        at += static_cast<int>(pops[k].data.size());
    }
    return at;
}

const char *stagename(Stage stage)
{
    return stage == Stage::done ? "done" : stage == Stage::stopped ? "stopped" : "refused";
}
