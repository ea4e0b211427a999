// Planning a secondary study: rejection sets of the tables' test, power,
// sample sizes, the best single dose, the discriminating dose.
#include "design/design.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <map>
#include <thread>

#include <boost/math/special_functions/beta.hpp>

#include "console/console.h"
#include "dist/dist.h"
#include "numeric/numeric.h"
#include "probit/probit.h"

const std::vector<double> designrr = {1.5, 2, 3, 5, 10};
const int octrue[6] = {100, 99, 98, 95, 90, 80};

namespace {

// The normal distribution function, for the probabilities of the planned
// study (the fits keep their own).
double phi(double z) { return normtail(-z); }

// Runs fn(i) for i = 0..n-1 on up to threads threads (0: as many as the
// machine has), each with a muted screen.  Each i writes only its own
// results, so the outcome does not depend on the number of threads.
template <class F>
void parallel(int n, unsigned threads, F fn)
{
    unsigned t = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
    parallelfor(n, static_cast<int>(std::min<unsigned>(t, static_cast<unsigned>(std::max(n, 1)))), fn);
}

// The p-values of one side of the expected count, indexed by j = 0..len
// counted from the far end (r = j below it, r = m - j above it), so that
// the p-value rises with j.
struct Side {
    const groupp &pv;
    int m;
    bool upper;
    int len;
    std::map<int, double> seen;
    bool failed = false;
    int refits = 0;

    int r(int j) const { return upper ? m - j : j; }
    double p(int j)
    {
        auto it = seen.find(j);
        if (it != seen.end())
            return it->second;
        double v = 1;
        refits++;
        if (!pv(r(j), &v)) {
            failed = true;
            v = 1;
        }
        seen[j] = v;
        return v;
    }
    bool sig(int j) { return p(j) <= designalpha; }
    // The largest significant j (-1: none) on the rising assumption; from
    // hint when given.
    int boundary(int hint)
    {
        if (len < 0)
            return -1;
        int lo, hi;   // sig(lo), !sig(hi)
        if (hint < 0) {
            if (!sig(0))
                return -1;
            if (sig(len))
                return len;
            lo = 0;
            hi = len;
        } else {
            int h = std::min(hint, len);
            int step = 1;
            if (sig(h)) {
                lo = h;
                for (;;) {
                    if (lo == len)
                        return len;
                    int c = std::min(len, lo + step);
                    if (!sig(c)) {
                        hi = c;
                        break;
                    }
                    lo = c;
                    step *= 2;
                }
            } else {
                hi = h;
                for (;;) {
                    if (hi == 0)
                        return -1;
                    int c = std::max(0, hi - step);
                    if (sig(c)) {
                        lo = c;
                        break;
                    }
                    hi = c;
                    step *= 2;
                }
            }
        }
        while (hi - lo > 1) {
            int mid = lo + (hi - lo) / 2;
            if (sig(mid))
                lo = mid;
            else
                hi = mid;
        }
        return lo;
    }
    // Probes the quartiles of the significant run 0..j and of the rest
    // j+1..len, so that a gap or an island inside either shows below.
    void probe(int j)
    {
        for (int q = 1; q <= 3; q++) {
            if (j >= 0)
                sig(j * q / 4);
            if (j < len)
                sig(j + 1 + (len - j - 1) * q / 4);
        }
    }
    // The visited p-values contradict the rising assumption: a significant
    // j above one that is not.
    bool broken() const
    {
        bool insig = false;
        for (const auto &v : seen) {
            if (v.second > designalpha)
                insig = true;
            else if (insig)
                return true;
        }
        return false;
    }
};

// Whether r lies in one of the runs.
bool inruns(const std::vector<std::pair<int, int>> &runs, int r)
{
    for (const auto &run : runs)
        if (r >= run.first && r <= run.second)
            return true;
    return false;
}

void addrun(RejectSet &s, int from, int to)
{
    if (from > to)
        return;
    s.runs.push_back({from, to});
}

// Sorts and joins touching or overlapping runs.
void tidy(RejectSet &s)
{
    std::sort(s.runs.begin(), s.runs.end());
    std::vector<std::pair<int, int>> out;
    for (const auto &run : s.runs) {
        if (!out.empty() && run.first <= out.back().second + 1)
            out.back().second = std::max(out.back().second, run.second);
        else
            out.push_back(run);
    }
    s.runs = out;
}

// The expected count under the baseline curve at x0, where the refit
// agrees with the baseline: the two sides meet there.
void split(const DesignBase &base, int m, double x0, int *below, int *above)
{
    const double h[2] = {base.a, base.b};
    double e = m * (base.natural + (1 - base.natural) * model1.prob(h, 0, x0, 1));
    double fl = std::floor(e), ce = std::ceil(e);
    *below = static_cast<int>(std::min<double>(m, std::max(0.0, fl)));
    *above = static_cast<int>(std::min<double>(m, std::max(0.0, ce)));
}

} // namespace

DesignBase designbase(const BaselineResult &r)
{
    DesignBase base;
    base.data = r.pop().data;
    base.a = interceptof(r.fit);
    base.b = slopeof(r.fit);
    base.g = r.fit.g;
    if (cincurve(r.fit.natural)) {
        base.natural = r.fit.c;
        base.natfit = &r;
        return base;
    }
    base.pb.np = 2;
    addrows(base.pb, base.data, 0, 1);
    base.start[0] = base.a;
    base.start[1] = base.b;
    base.refit = maximize(objective(base.pb), base.start, MaxOptions(), &base.loglik) == SolveOutcome::converged;
    return base;
}

bool designpvalue(const DesignBase &base, double x0, int r, int m, double *p)
{
    if (base.natfit)
        return naturalprow(*base.natfit, x0, r, m, p);
    if (!base.refit)
        return false;
    // One row more moves the maximum a little: a few Newton steps from the
    // baseline's.
    FitProblem pb = base.pb;
    double dead = r, subj = m;
    pb.rows.push_back({0, 0, 1, x0, dead, subj});
    double h[2] = {base.start[0], base.start[1]}, f;
    if (maximize(objective(pb), h, MaxOptions(), &f) != SolveOutcome::converged)
        return false;
    // The rise of G^2: twice the fall of the log-likelihood, the group's
    // saturated term added.
    *p = cdfchic(1, 2 * (base.loglik + satloglik(1, &dead, &subj) - f));
    return std::isfinite(*p);
}

RejectSet rejectscan(const DesignBase &base, int m, double x0)
{
    RejectSet s;
    int from = -1;
    for (int r = 0; r <= m; r++) {
        double p = 1;
        s.refits++;
        if (!designpvalue(base, x0, r, m, &p))
            s.ok = false;
        bool sig = p <= designalpha;
        if (sig && from < 0)
            from = r;
        if (!sig && from >= 0) {
            addrun(s, from, r - 1);
            from = -1;
        }
    }
    if (from >= 0)
        addrun(s, from, m);
    s.scanned = true;
    return s;
}

RejectSet rejectset(const DesignBase &base, int m, double x0, const int *hint)
{
    int below, above;
    split(base, m, x0, &below, &above);
    return searchset(m, below, above, [&](int r, double *p) { return designpvalue(base, x0, r, m, p); }, hint);
}

RejectSet searchset(int m, int below, int above, const groupp &pv, const int *hint)
{
    RejectSet s;
    Side lower{pv, m, false, below, {}};
    Side upper{pv, m, true, m - above, {}};
    for (Side *side : {&lower, &upper}) {
        int h = hint ? hint[side == &upper] : -1;
        int j = side->boundary(h);
        // A search from a neighbour's boundary relies on that one's probes.
        if (h < 0)
            side->probe(j);
        if (side->broken()) {
            // Not monotone: every r of the side decides for itself.
            s.scanned = true;
            int from = -1;
            for (int k = 0; k <= side->len + 1; k++) {
                bool sig = k <= side->len && side->sig(k);
                if (sig && from < 0)
                    from = k;
                if (!sig && from >= 0) {
                    int a = side->r(from), b = side->r(k - 1);
                    addrun(s, std::min(a, b), std::max(a, b));
                    from = -1;
                }
            }
        } else if (j >= 0) {
            int a = side->r(0), b = side->r(j);
            addrun(s, std::min(a, b), std::max(a, b));
        }
        if (side->failed)
            s.ok = false;
        s.refits += side->refits;
    }
    tidy(s);
    return s;
}

double binomset(const std::vector<std::pair<int, int>> &runs, int m, double p)
{
    auto in = [&](int r) { return inruns(runs, r); };
    if (m <= 0)
        return in(0) ? 1 : 0;
    if (p <= 0)
        return in(0) ? 1 : 0;
    if (p >= 1)
        return in(m) ? 1 : 0;
    // Terms relative to the mode, by the ratio of neighbours; their sum
    // normalises, and the sums stop where the terms no longer count.
    int mode = static_cast<int>(std::min<double>(m, std::floor((m + 1) * p)));
    double q = 1 - p, odds = p / q;
    double total = 1, inside = in(mode) ? 1 : 0;
    double w = 1;
    for (int r = mode; r > 0; r--) {
        w = w * r / (m - r + 1) / odds;
        total += w;
        if (in(r - 1))
            inside += w;
        if (w < 1e-18 * total)
            break;
    }
    w = 1;
    for (int r = mode; r < m; r++) {
        w = w * (m - r) / (r + 1) * odds;
        total += w;
        if (in(r + 1))
            inside += w;
        if (w < 1e-18 * total)
            break;
    }
    return std::min(1.0, inside / total);
}

double binomrange(int n, double p, int from, int to)
{
    if (from > to)
        return 0;
    return binomset({{from, to}}, n, p);
}

double shiftedp(const DesignBase &base, double x0, double s)
{
    return base.natural + (1 - base.natural) * phi(base.a + base.b * (x0 - s));
}

namespace {

// The smallest r with 100 r >= lim n: susceptible from first(sus) deaths,
// resistance below first(res).  Products of whole numbers and limits of a
// few digits are exact in a double.
int first(int n, double lim)
{
    double nn = n;
    int r = static_cast<int>(std::ceil(lim * nn / 100));
    while (r > 0 && 100.0 * (r - 1) >= lim * nn)
        r--;
    while (100.0 * r < lim * nn)
        r++;
    return r;
}

} // namespace

void occlasses(int n, double q, double out[3], double sus, double res)
{
    int s = first(n, sus);
    int rs = first(n, res) - 1;
    out[CLASS_SUSCEPTIBLE] = binomrange(n, q, s, n);
    out[CLASS_RESISTANCE] = binomrange(n, q, 0, rs);
    out[CLASS_POSSIBLE] = binomrange(n, q, rs + 1, s - 1);
}

double ocresistance(int n, double q, double res)
{
    int k = first(n, res) - 1;
    if (k < 0)
        return 0;
    if (k >= n)
        return 1;
    // P(X <= k) = 1 - I_q(k + 1, n - k).
    return boost::math::ibetac(k + 1.0, static_cast<double>(n - k), q);
}

double ddbelow(double res) { return res > 20 ? res - 10 : res / 2; }

std::vector<double> ocmortalities(double sus, double res)
{
    std::vector<double> t(std::begin(octrue), std::end(octrue));
    t.push_back(sus);
    t.push_back(res);
    t.push_back(ddbelow(res));
    std::sort(t.begin(), t.end(), std::greater<double>());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    return t;
}

namespace {

// The first n with v(n) >= target and the smallest n from which it stays
// so up to 1.5 n + 20, for n = 1..limit; v(n) is asked for in rising n up
// to get(N) having been called.  more(N) makes v known up to N (false: it
// cannot be, a refit failed).
template <class V, class More>
SampleSize smallest(double target, int limit, V v, More more, int *known)
{
    SampleSize s;
    s.target = target;
    auto need = [&](int n) {
        if (n <= *known)
            return true;
        return more(n);
    };
    int n = 1;
    for (;; n++) {
        if (n > limit)
            return s;
        if (!need(n)) {
            s.failed = true;
            return s;
        }
        if (v(n) >= target)
            break;
    }
    s.reached = true;
    s.first = n;
    int c = n;
    for (;;) {
        int end = c + c / 2 + 20;
        if (!need(end)) {
            s.failed = true;
            return s;
        }
        int fail = 0;
        for (int k = c; k <= end && !fail; k++)
            if (v(k) < target)
                fail = k;
        if (!fail) {
            s.stays = true;
            s.stable = c;
            return s;
        }
        c = fail + 1;
        for (;; c++) {
            if (c > limit)
                return s;
            if (!need(c)) {
                s.failed = true;
                return s;
            }
            if (v(c) >= target)
                break;
        }
    }
}

// The boundaries of set (m subjects at x0) as a search hint for a
// neighbouring m or dose: on each side the distance of its last significant
// r from the far end.  false when the set was scanned or is unknown.
bool sethint(const DesignBase &base, const RejectSet &set, int m, double x0, int hint[2])
{
    if (set.scanned || !set.ok)
        return false;
    int below, above;
    split(base, m, x0, &below, &above);
    int low = -1, high = m + 1;
    for (const auto &run : set.runs) {
        if (run.first <= below)
            low = std::min(run.second, below);
        if (run.second >= above && high == m + 1)
            high = std::max(run.first, above);
    }
    hint[0] = std::max(0, low);
    hint[1] = std::max(0, m - high);
    return true;
}

// The rejection sets at x0 for m = 1, 2, ... as far as asked, made in
// blocks of fixed length, each block started afresh and each m after the
// first searched from its neighbour's boundaries: the same sets whatever
// the number of threads.
class SetScan {
public:
    SetScan(const DesignBase &base, double x0, unsigned threads) : base_(base), x0_(x0), threads_(threads) {}
    static constexpr int block = 32;
    // Makes the sets for m up to at least n; false when a refit failed.
    bool upto(int n)
    {
        while (static_cast<int>(sets_.size()) < n) {
            int have = static_cast<int>(sets_.size());
            int blocks = std::max(8, have / block);
            sets_.resize(static_cast<size_t>(have + blocks * block));
            parallel(blocks, threads_, [&](int k) {
                int hint[2] = {-1, -1};
                for (int i = 0; i < block; i++) {
                    int m = have + k * block + i + 1;
                    RejectSet s = rejectset(base_, m, x0_, i == 0 || hint[0] == -2 ? nullptr : hint);
                    if (!sethint(base_, s, m, x0_, hint))
                        hint[0] = hint[1] = -2;
                    sets_[static_cast<size_t>(m - 1)] = std::move(s);
                }
            });
            for (size_t i = static_cast<size_t>(have); i < sets_.size(); i++)
                if (!sets_[i].ok)
                    return false;
        }
        return true;
    }
    const RejectSet &at(int m) const { return sets_[static_cast<size_t>(m - 1)]; }
    int size() const { return static_cast<int>(sets_.size()); }

private:
    const DesignBase &base_;
    double x0_;
    unsigned threads_;
    std::vector<RejectSet> sets_;
};

double ldose(const DesignBase &base, double p) { return (critz(1 - p) - base.a) / base.b; }

// The points of each side's grid, shared by the shifts: the grid brackets
// the changes of the rejection sets and draws the power against dose.
constexpr int dosegrid = 17;

// The power of the test of m subjects with rejection set set at dose x when
// the secondary curve is shifted by s.
double setpower(const DesignBase &base, const RejectSet &set, int m, double x, double s)
{
    return binomset(set.runs, m, shiftedp(base, x, s));
}

// The baseline curve, the sizes and the shifts asked (from the ratios when
// the doses are logarithms).
void designhead(const BaselineResult &r, const DesignInput &in, const DesignBase &base, DesignResult &d)
{
    d.made = true;
    d.a = base.a;
    d.b = base.b;
    d.natural = base.natural;
    d.method = r.fit.natural;
    d.c = r.fit.c;
    d.x0 = -base.a / base.b;
    d.logbase = in.logbase;
    d.unit = in.unit;
    d.m = in.m;
    if (!in.shift.empty()) {
        d.shift = in.shift;
        d.rr.assign(in.shift.size(), NAN);
    } else if (in.logbase > 0) {
        d.byrr = true;
        d.rr = in.rr.empty() ? designrr : in.rr;
        for (double v : d.rr)
            d.shift.push_back(std::log(v) / std::log(in.logbase));
    }
}

// Power at the ED50 for each m asked.
void powerat50(const DesignBase &base, const DesignInput &in, DesignResult &d)
{
    int nm = static_cast<int>(d.m.size()), ns = static_cast<int>(d.shift.size());
    d.sets.resize(static_cast<size_t>(nm));
    parallel(nm, in.threads, [&](int i) { d.sets[static_cast<size_t>(i)] = rejectset(base, d.m[static_cast<size_t>(i)], d.x0); });
    d.power.assign(static_cast<size_t>(nm), std::vector<PowerCell>(static_cast<size_t>(ns)));
    for (int i = 0; i < nm; i++)
        for (int k = 0; k < ns; k++) {
            PowerCell &c = d.power[static_cast<size_t>(i)][static_cast<size_t>(k)];
            const RejectSet &s = d.sets[static_cast<size_t>(i)];
            c.p = shiftedp(base, d.x0, d.shift[static_cast<size_t>(k)]);
            c.ok = s.ok;
            if (c.ok)
                c.power = binomset(s.runs, d.m[static_cast<size_t>(i)], c.p);
        }
}

// Power against the ratio, for the plot.
void ratiocurve(const DesignBase &base, const DesignInput &in, DesignResult &d)
{
    int nm = static_cast<int>(d.m.size());
    double lo = 0, hi = 0;
    for (double v : d.shift) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    for (int j = 0; j <= 60; j++) {
        double s = lo + (hi - lo) * j / 60;
        d.rrx.push_back(d.byrr ? std::pow(in.logbase, s) : s);
    }
    for (int i = 0; i < nm; i++) {
        std::vector<double> y;
        for (double x : d.rrx) {
            double s = d.byrr ? std::log(x) / std::log(in.logbase) : x;
            const RejectSet &set = d.sets[static_cast<size_t>(i)];
            y.push_back(set.ok ? binomset(set.runs, d.m[static_cast<size_t>(i)], shiftedp(base, d.x0, s)) : NAN);
        }
        d.rrcurve.push_back(y);
    }
}

// Grids above and below the ED50 (side 1 and 0), in dose order, shared by
// the shifts, and the rejection set of each m at each of their doses.
struct DoseGrids {
    int g = dosegrid, nm = 0;
    std::vector<double> gx[2];
    std::vector<RejectSet> gs;
    const RejectSet &set(int side, int i, int j) const { return gs[static_cast<size_t>((side * nm + i) * g + j)]; }
};

DoseGrids dosegrids(const DesignBase &base, const DesignInput &in, const DesignResult &d)
{
    DoseGrids gr;
    int g = gr.g, nm = gr.nm = static_cast<int>(d.m.size());
    double ld50 = d.x0, up = ldose(base, 0.999), down = ldose(base, 0.001);
    for (int side = 0; side < 2; side++)
        for (int k = 0; k < g; k++)
            gr.gx[side].push_back(ld50 + ((side ? up : down) - ld50) * k / (g - 1));
    gr.gs.resize(static_cast<size_t>(2 * nm * g));
    parallel(2 * nm * g, in.threads, [&](int t) {
        int side = t / (nm * g), i = t / g % nm, k = t % g;
        gr.gs[static_cast<size_t>(t)] =
            rejectset(base, d.m[static_cast<size_t>(i)], gr.gx[side][static_cast<size_t>(k)]);
    });
    return gr;
}

// Power against dose at the first m, both grids in dose order.
void dosecurve(const DesignBase &base, const DoseGrids &gr, DesignResult &d)
{
    int g = gr.g, ns = static_cast<int>(d.shift.size());
    std::vector<std::pair<double, const RejectSet *>> pts;
    for (int side = 0; side < 2; side++)
        for (int k = side; k < g; k++)
            pts.push_back({gr.gx[side][static_cast<size_t>(k)], &gr.set(side, 0, k)});
    std::sort(pts.begin(), pts.end(), [](const auto &u, const auto &v) { return u.first < v.first; });
    for (const auto &pt : pts)
        d.curvex.push_back(pt.first);
    for (int k = 0; k < ns; k++) {
        std::vector<double> y;
        for (const auto &pt : pts)
            y.push_back(pt.second->ok ? binomset(pt.second->runs, d.m[0],
                                                 shiftedp(base, pt.first, d.shift[static_cast<size_t>(k)]))
                                      : NAN);
        d.curve.push_back(y);
    }
}

// A dose and the rejection set that holds there.
struct DosePoint {
    double x = 0;
    RejectSet set;
};

// The numbers of deaths significant in one of the sets and not in the
// other, as runs.
std::vector<std::pair<int, int>> setdiff(const RejectSet &u, const RejectSet &v)
{
    std::vector<int> cut;
    for (const RejectSet *s : {&u, &v})
        for (const auto &run : s->runs) {
            cut.push_back(run.first);
            cut.push_back(run.second + 1);
        }
    std::sort(cut.begin(), cut.end());
    cut.erase(std::unique(cut.begin(), cut.end()), cut.end());
    std::vector<std::pair<int, int>> out;
    for (size_t k = 0; k + 1 < cut.size(); k++)
        if (inruns(u.runs, cut[k]) != inruns(v.runs, cut[k]))
            out.push_back({cut[k], cut[k + 1] - 1});
    return out;
}

enum { CROSS_FOUND, CROSS_NONE, CROSS_FAILED };

// Where r's p-value crosses the level between doses u < v: a bracket
// [*l, *h] no wider than tol whose ends lie on either side.  The p-value is
// smooth in the dose, so false position on log(p / level) (Illinois: the
// end kept twice has its value halved; a bisection where the bracket
// shrinks slowly) needs few refits.
int crossing(const DesignBase &base, int m, int r, double u, double v, double tol, double *l, double *h)
{
    auto f = [&](double x, double *y) {
        double p = 1;
        if (!designpvalue(base, x, r, m, &p))
            return false;
        *y = p > 0 ? std::log(p / designalpha) : -HUGE_VAL;
        return true;
    };
    double a = u, b = v, fa, fb;
    if (!f(a, &fa) || !f(b, &fb))
        return CROSS_FAILED;
    if ((fa <= 0) == (fb <= 0))
        return CROSS_NONE;
    int kept = -1, slow = 0;
    for (int it = 0; it < 200 && b - a > tol; it++) {
        double x = a + (b - a) / 2;
        if (slow < 2 && std::isfinite(fa) && std::isfinite(fb)) {
            double t = (a * fb - b * fa) / (fb - fa);
            if (t > a && t < b)
                x = t;
        }
        double fx, w = b - a;
        if (!f(x, &fx))
            return CROSS_FAILED;
        if ((fx <= 0) == (fa <= 0)) {
            a = x;
            fa = fx;
            if (kept == 1)
                fb /= 2;
            kept = 1;
        } else {
            b = x;
            fb = fx;
            if (kept == 0)
                fa /= 2;
            kept = 0;
        }
        slow = b - a > w / 2 ? slow + 1 : 0;
    }
    *l = a;
    *h = b;
    return CROSS_FOUND;
}

// The rejection set at x, searched from the boundaries of a neighbour's.
RejectSet setnear(const DesignBase &base, int m, double x, const DosePoint &near)
{
    int hint[2];
    bool h = sethint(base, near.set, m, near.x, hint);
    return rejectset(base, m, x, h ? hint : nullptr);
}

// Every change of m's rejection set between u.x < v.x.  Where two
// neighbouring points' sets differ, the crossing of one r whose
// significance differs is bracketed, the sets at both ends of the bracket
// are made, and the parts on either side are searched in turn, until
// neighbours agree.  An r at exactly the level is significant, so of the
// two pieces meeting at an edge the larger one holds there: its end is the
// bracket's end on its side.  Appends the bracket ends in rising dose to
// out; false when a refit failed.
bool edges(const DesignBase &base, int m, const DosePoint &u, const DosePoint &v, std::vector<DosePoint> &out)
{
    double tol = 1e-9 * (v.x - u.x) + 8 * DBL_EPSILON * std::max(std::fabs(u.x), std::fabs(v.x));
    std::vector<DosePoint> pts = {u, v};
    std::vector<std::pair<size_t, size_t>> work = {{0, 1}};
    // Each bracket settles one crossing; the bound only guards against a
    // set that the single refits contradict.
    long budget = 8L * (m + 2);
    while (!work.empty() && budget-- > 0) {
        auto [iu, iv] = work.back();
        work.pop_back();
        if (!(pts[iu].set.ok && pts[iv].set.ok))
            return false;
        if (pts[iv].x - pts[iu].x <= tol)
            continue;
        std::vector<std::pair<int, int>> diff = setdiff(pts[iu].set, pts[iv].set);
        if (diff.empty())
            continue;
        // The middle r of the difference first: its crossing tends to split
        // the interval evenly.
        long n = 0;
        for (const auto &run : diff)
            n += run.second - run.first + 1;
        std::vector<int> tries;
        for (long want : {n / 2, 0L, n - 1}) {
            long k = want;
            for (const auto &run : diff) {
                if (k <= run.second - run.first) {
                    tries.push_back(static_cast<int>(run.first + k));
                    break;
                }
                k -= run.second - run.first + 1;
            }
        }
        double l = 0, h = 0;
        int got = CROSS_NONE;
        for (int r : tries) {
            got = crossing(base, m, r, pts[iu].x, pts[iv].x, tol, &l, &h);
            if (got != CROSS_NONE)
                break;
        }
        if (got == CROSS_FAILED)
            return false;
        if (got == CROSS_NONE)
            continue;
        DosePoint pl{l, setnear(base, m, l, pts[iu])}, ph{h, setnear(base, m, h, pts[iv])};
        pts.push_back(std::move(pl));
        pts.push_back(std::move(ph));
        size_t il = pts.size() - 2, ih = pts.size() - 1;
        work.push_back({ih, iv});
        work.push_back({iu, il});
    }
    for (const DosePoint &pt : pts)
        if (!pt.set.ok)
            return false;
    std::sort(pts.begin() + 2, pts.end(), [](const DosePoint &p, const DosePoint &q) { return p.x < q.x; });
    for (size_t k = 2; k < pts.size(); k++)
        out.push_back(std::move(pts[k]));
    return true;
}

// The candidates of the best dose of each m on each side: the grid's
// points and every edge of the pieces between them, outwards from the
// ED50.  Within a piece the power is monotone on either side of a single
// turning point in P(death), so its maximum lies at an edge of the piece.
struct Candidates {
    bool ok = true;
    std::vector<DosePoint> pts;
};

std::vector<Candidates> candidates(const DesignBase &base, const DesignInput &in, const DoseGrids &gr,
                                   const DesignResult &d)
{
    int g = gr.g, nm = gr.nm;
    bool need[2] = {false, false};
    for (double s : d.shift)
        if (s != 0)
            need[s > 0] = true;
    // One task per grid interval, each with its own edges.
    std::vector<std::vector<DosePoint>> found(static_cast<size_t>(2 * nm * (g - 1)));
    std::vector<char> fine(found.size(), 1);
    parallel(static_cast<int>(found.size()), in.threads, [&](int t) {
        int side = t / (nm * (g - 1)), i = t / (g - 1) % nm, j = t % (g - 1);
        if (!need[side])
            return;
        DosePoint p{gr.gx[side][static_cast<size_t>(j)], gr.set(side, i, j)};
        DosePoint q{gr.gx[side][static_cast<size_t>(j + 1)], gr.set(side, i, j + 1)};
        bool out = side == 0;   // the lower grid runs down from the ED50
        std::vector<DosePoint> &e = found[static_cast<size_t>(t)];
        fine[static_cast<size_t>(t)] = out ? edges(base, d.m[static_cast<size_t>(i)], q, p, e)
                                           : edges(base, d.m[static_cast<size_t>(i)], p, q, e);
        if (out)
            std::reverse(e.begin(), e.end());
    });
    std::vector<Candidates> c(static_cast<size_t>(2 * nm));
    for (int side = 0; side < 2; side++)
        for (int i = 0; i < nm; i++) {
            Candidates &cd = c[static_cast<size_t>(side * nm + i)];
            for (int j = 0; j < g; j++) {
                cd.pts.push_back({gr.gx[side][static_cast<size_t>(j)], gr.set(side, i, j)});
                cd.ok = cd.ok && gr.set(side, i, j).ok;
                if (j + 1 == g)
                    break;
                size_t t = static_cast<size_t>((side * nm + i) * (g - 1) + j);
                cd.ok = cd.ok && fine[t];
                for (DosePoint &pt : found[t])
                    cd.pts.push_back(std::move(pt));
            }
        }
    return c;
}

// The best single dose for the i-th m and the k-th shift: the candidate of
// highest power, the one nearest the ED50 among equals.
void bestdose(const DesignBase &base, const DesignInput &in, const Candidates &cd, int i, int k,
              const DesignResult &d, BestDose &b)
{
    double s = d.shift[static_cast<size_t>(k)];
    const PowerCell &at50 = d.power[static_cast<size_t>(i)][static_cast<size_t>(k)];
    if (s == 0 || !at50.ok || !cd.ok)
        return;
    int m = d.m[static_cast<size_t>(i)];
    double bx = 0, bp = -1;
    for (const DosePoint &pt : cd.pts) {
        double p = setpower(base, pt.set, m, pt.x, s);
        if (p > bp) {
            bp = p;
            bx = pt.x;
        }
    }
    if (!(bp > 0)) {
        b.none = true;
        return;
    }
    b.ok = true;
    b.x = bx;
    b.real = realdose(in.logbase, bx);
    b.mort = shiftedp(base, bx, 0);
    b.power = bp;
    b.powered50 = at50.power;
    b.lo = std::min(cd.pts.front().x, cd.pts.back().x);
    b.hi = std::max(cd.pts.front().x, cd.pts.back().x);
}

// The best single dose for each m and shift, and power against dose.
void bestdoses(const DesignBase &base, const DesignInput &in, DesignResult &d)
{
    int nm = static_cast<int>(d.m.size()), ns = static_cast<int>(d.shift.size());
    DoseGrids gr = dosegrids(base, in, d);
    dosecurve(base, gr, d);
    std::vector<Candidates> c = candidates(base, in, gr, d);
    for (int i = 0; i < nm; i++)
        for (int k = 0; k < ns; k++) {
            int side = d.shift[static_cast<size_t>(k)] > 0;
            bestdose(base, in, c[static_cast<size_t>(side * nm + i)], i, k, d,
                     d.best[static_cast<size_t>(i)][static_cast<size_t>(k)]);
        }
}

// Sample sizes at the ED50 for 80% and 90% power.
void samplesizes(const DesignBase &base, const DesignInput &in, DesignResult &d)
{
    int ns = static_cast<int>(d.shift.size());
    d.sampled = true;
    SetScan scan(base, d.x0, in.threads);
    int known = 0;
    auto more = [&](int n) {
        bool ok = scan.upto(n);
        known = scan.size();
        return ok;
    };
    for (int k = 0; k < ns; k++) {
        double s = d.shift[static_cast<size_t>(k)];
        for (double target : {0.8, 0.9}) {
            SampleSize &out = target == 0.8 ? d.ss80[static_cast<size_t>(k)] : d.ss90[static_cast<size_t>(k)];
            out.target = target;
            // No shift: the power is the test's size, never the target.
            if (s == 0)
                continue;
            double p = shiftedp(base, d.x0, s);
            out = smallest(
                target, designmaxm, [&](int m) { return binomset(scan.at(m).runs, m, p); }, more, &known);
        }
    }
}

// The discriminating dose: LC99 and LC99.9, the dose a factor above LC99
// and the operating characteristics of its test of n subjects.
void discriminating(const BaselineResult &r, const DesignInput &in, const DesignBase &base, DiscriminatingDose &dd)
{
    dd.made = true;
    dd.z = pctcrit(r.fit);
    for (auto pr : {std::make_pair(&dd.lc99, 0.99), std::make_pair(&dd.lc999, 0.999)}) {
        LethalDose &l = *pr.first;
        l.at = fieller(r.fit, dd.z, pr.second);
        l.real = realdose(in.logbase, l.at.edp);
        l.rlo = realdose(in.logbase, l.at.lo);
        l.rhi = realdose(in.logbase, l.at.hi);
    }
    dd.factor = in.ddfactor;
    dd.n = in.ddn;
    if (in.logbase > 0) {
        dd.factorok = true;
        dd.x = dd.lc99.at.edp + std::log(in.ddfactor) / std::log(in.logbase);
        dd.real = realdose(in.logbase, dd.x);
        dd.mort = shiftedp(base, dd.x, 0);
    }
    dd.sus = in.ddsus;
    dd.res = in.ddres;
    dd.below = ddbelow(in.ddres);
    dd.truem = ocmortalities(dd.sus, dd.res);
    dd.oc.assign(dd.truem.size(), {});
    for (size_t k = 0; k < dd.truem.size(); k++)
        occlasses(dd.n, dd.truem[k] / 100, dd.oc[k].data(), dd.sus, dd.res);
    dd.n80 = sizefor(0.9, designmaxm, [&](int n) { return ocresistance(n, dd.below / 100, dd.res); });
    dd.maxn90 = 10000;
    // Blocks of n over the threads; the largest is taken in rising n.
    const int block = 250;
    std::vector<double> v(static_cast<size_t>(dd.maxn90 + 1));
    parallel((dd.maxn90 + block - 1) / block, in.threads, [&](int k) {
        for (int n = k * block + 1; n <= std::min(dd.maxn90, (k + 1) * block); n++)
            v[static_cast<size_t>(n)] = ocresistance(n, dd.res / 100, dd.res);
    });
    for (int n = 1; n <= dd.maxn90; n++)
        if (v[static_cast<size_t>(n)] > dd.max90) {
            dd.max90 = v[static_cast<size_t>(n)];
            dd.max90n = n;
        }
}

} // namespace

SampleSize sizefor(double target, int limit, const std::function<double(int)> &power)
{
    int known = INT_MAX;
    return smallest(target, limit, power, [](int) { return true; }, &known);
}

DesignResult computedesign(const BaselineResult &r, const DesignInput &in)
{
    DesignResult d;
    if (r.stage != Stage::done)
        return d;
    DesignBase base = designbase(r);
    designhead(r, in, base, d);
    int nm = static_cast<int>(d.m.size()), ns = static_cast<int>(d.shift.size());
    powerat50(base, in, d);
    if (ns > 0)
        ratiocurve(base, in, d);
    d.best.assign(static_cast<size_t>(nm), std::vector<BestDose>(static_cast<size_t>(ns)));
    if (in.bestdose && ns > 0 && nm > 0)
        bestdoses(base, in, d);
    d.ss80.assign(static_cast<size_t>(ns), SampleSize());
    d.ss90.assign(static_cast<size_t>(ns), SampleSize());
    if (in.samplesize && ns > 0)
        samplesizes(base, in, d);
    discriminating(r, in, base, d.dd);
    return d;
}

namespace {

std::string num(double v) { return std::isfinite(v) ? figuref("%.4f", v) : "."; }

void rule(FILE *fp, char c, size_t n) { fprintf(fp, "%s\n", std::string(n, c).c_str()); }

void title(FILE *fp, const std::string &t)
{
    fprintf(fp, "\n%s\n", t.c_str());
    rule(fp, '~', t.size());
}

// Words filled into lines of at most 79 columns.
void para(FILE *fp, const std::string &text) { wrapped(fp, text, 79); }

std::string basename(double base) { return base == 10 ? "10" : base == 2 ? "2" : "e"; }

// The significant deaths in words.
std::string setwords(const RejectSet &s)
{
    if (!s.ok)
        return "cannot be found: a refit has no finite estimate";
    if (s.runs.empty())
        return "no number of deaths is significant";
    std::string w = "significant at ";
    for (size_t i = 0; i < s.runs.size(); i++) {
        const auto &run = s.runs[i];
        if (i)
            w += i + 1 == s.runs.size() ? " and " : ", ";
        w += run.first == run.second ? std::to_string(run.first)
                                     : std::to_string(run.first) + " to " + std::to_string(run.second);
    }
    return w + " deaths";
}

std::string shiftlabel(const DesignResult &d, size_t k)
{
    return d.byrr ? figuref("%g", d.rr[k]) : num(d.shift[k]);
}

std::string sizecell(const SampleSize &s, bool stable)
{
    if (s.failed)
        return ".";
    if (stable)
        return s.stays ? std::to_string(s.stable) : "none";
    return s.reached ? std::to_string(s.first) : "none";
}

} // namespace

std::string designsetwords(const RejectSet &s) { return setwords(s); }
std::string designshiftlabel(const DesignResult &d, size_t k) { return shiftlabel(d, k); }
std::string designsizecell(const SampleSize &s, bool stable) { return sizecell(s, stable); }

void writedesign(FILE *fp, const DesignResult &d)
{
    if (!d.made)
        return;
    bool real = d.logbase > 0;
    const char *col = d.byrr ? "RR" : "Shift";
    fprintf(fp, "\n");
    rule(fp, '*', 60);
    fprintf(fp, "           Planning a secondary study\n");
    rule(fp, '*', 60);
    fprintf(fp, "\n");
    para(fp, "The test of the p-value tables: m subjects at one dose, r deaths significant when the p-value of "
             "the refit with the group added is at most 0.05, each r on its own, both tails. Power: the "
             "probability of a significant r when the secondary curve is the baseline curve shifted along the "
             "dose axis (same slope)" +
                 std::string(d.shift.empty() ? "." : d.byrr ? " by log RR." : " by the shift, in dose units."));
    bool withc = cincurve(d.method);
    if (withc) {
        para(fp, "Natural mortality: the baseline's C = " + num(d.c) +
                     (d.method == NAT_ML ? " (maximum likelihood)" : " (fixed)") +
                     " enters every probability, p = C + (1 - C) Phi(a + b (dose - shift)); the planned group "
                     "shares it, and each refit " +
                     (d.method == NAT_ML ? "estimates a, b and C again." : "estimates a and b with C fixed."));
        para(fp, "Scales: the ED50, the lethal doses and the doses searched are on the treatment-caused scale; "
                 "P(death), the mortalities and the class test are on the total-mortality scale (C included), "
                 "as the planned group is observed.");
    } else if (d.method == NAT_ABBOTT) {
        para(fp, "Abbott's correction: the baseline's deaths are corrected by its control proportion C = " + num(d.c) +
                 ", and the planned group's deaths are taken as corrected the same way, as in the p-value "
                 "tables: every figure, the class test's mortalities included, is on the corrected "
                 "(treatment-caused) scale.");
    }
    if (real)
        para(fp, "Real units are " + basename(d.logbase) + "^dose" + (d.unit.empty() ? "" : ", in " + d.unit) + ".");
    if (d.shift.empty()) {
        para(fp, "Without a log base (--log-doses or --take-log) a resistance ratio cannot be turned into a "
                 "dose: give the shifts in dose units with --shift for the power and the sample sizes.");
    } else {
        title(fp, "Power at the baseline ED50 of " + num(d.x0));
        if (d.m.empty())
            para(fp, "No secondary sample size m was asked for.");
        for (size_t i = 0; i < d.m.size(); i++) {
            para(fp, "m = " + std::to_string(d.m[i]) + ": " + setwords(d.sets[i]) + ".");
            if (!d.sets[i].ok)
                continue;
            fprintf(fp, "  %10s %10s %10s\n", col, "P(death)", "Power");
            for (size_t k = 0; k < d.shift.size(); k++) {
                const PowerCell &c = d.power[i][k];
                reportf(fp, "  %10s %10.4f %10.4f\n", shiftlabel(d, k).c_str(), c.p, c.power);
            }
        }

        if (d.sampled) {
            title(fp, "Sample size at the baseline ED50");
            fprintf(fp, "  %10s %22s %22s\n", "", "power 0.8 or more", "power 0.9 or more");
            fprintf(fp, "  %10s %10s %11s %10s %11s\n", col, "first m", "stays from", "first m", "stays from");
            bool failed = false, zero = false, none = false;
            for (size_t k = 0; k < d.shift.size(); k++) {
                const SampleSize &a = d.ss80[k], &b = d.ss90[k];
                failed = failed || a.failed || b.failed;
                zero = zero || d.shift[k] == 0;
                none = none || (d.shift[k] != 0 && !a.failed && !b.failed && !(a.stays && b.stays));
                fprintf(fp, "  %10s %10s %11s %10s %11s\n", shiftlabel(d, k).c_str(), sizecell(a, false).c_str(),
                        sizecell(a, true).c_str(), sizecell(b, false).c_str(), sizecell(b, true).c_str());
            }
            para(fp, "m up to " + std::to_string(designmaxm) +
                         ". Power is not monotone in m: \"first m\" reaches the power, \"stays from\" is the "
                         "smallest m from which every m up to 1.5 m + 20 reaches it; \"none\": no such m.");
            if (none)
                para(fp, "Where no m is found the power stays below the target however large m: the test "
                         "refits the baseline too, so a shift that is small beside the baseline's own "
                         "uncertainty at the dose is not detected by more secondary subjects alone.");
            if (zero)
                para(fp, std::string("With no shift the power is the test's size: it reaches no target."));
            if (failed)
                para(fp, "\".\": cannot be found, a refit on the way has no finite estimate.");
        }

        if (!d.m.empty() && !d.best.empty()) {
            title(fp, "The best single dose");
            para(fp, std::string("The dose of the planned group that maximises the power, searched from the "
                                 "LD50 to the LD99.9 for a curve shifted to higher doses and from the LD0.1 to "
                                 "the LD50 for one shifted to lower doses. Mortality: the baseline's") +
                     (withc ? " total mortality" : "") + " at that dose.");
            fprintf(fp, "%6s %9s %9s", "m", col, "Dose");
            if (real)
                fprintf(fp, " %10s", "Real dose");
            fprintf(fp, " %10s %9s %9s\n", "Mortality", "Power", "At ED50");
            for (size_t i = 0; i < d.m.size(); i++)
                for (size_t k = 0; k < d.shift.size(); k++) {
                    const BestDose &b = d.best[i][k];
                    fprintf(fp, "%6d %9s", d.m[i], shiftlabel(d, k).c_str());
                    if (!b.ok) {
                        fprintf(fp, "   %s\n", d.shift[k] == 0 ? "no shift: every dose has the test's size"
                                                : b.none ? "no dose searched makes any number of deaths significant"
                                                         : "cannot be found: a refit has no finite estimate");
                        continue;
                    }
                    reportf(fp, " %9.4f", b.x);
                    if (real)
                        fprintf(fp, " %10s", realat(b.real, d.logbase, b.x).c_str());
                    reportf(fp, " %10.4f %9.4f %9.4f\n", b.mort, b.power, b.powered50);
                }
        }
    }

    const DiscriminatingDose &dd = d.dd;
    title(fp, "The discriminating dose");
    if (real)
        fprintf(fp, "%-7s %9s %9s %9s  %10s %10s %10s\n", "", "Dose", "Lower", "Upper", "Real dose", "Lower",
                "Upper");
    else
        fprintf(fp, "%-7s %9s %9s %9s\n", "", "Dose", "Lower", "Upper");
    for (auto pr : {std::make_pair("LC99", &dd.lc99), std::make_pair("LC99.9", &dd.lc999)}) {
        const LethalDose &l = *pr.second;
        fprintf(fp, "%-7s %9s %9s %9s", pr.first, num(l.at.edp).c_str(), num(l.at.lo).c_str(), num(l.at.hi).c_str());
        if (real)
            fprintf(fp, "  %10s %10s %10s", realat(l.real, d.logbase, l.at.edp).c_str(),
                    realat(l.rlo, d.logbase, l.at.lo).c_str(), realat(l.rhi, d.logbase, l.at.hi).c_str());
        fprintf(fp, "\n");
    }
    para(fp, "Fieller 95% limits, critical value " + num(dd.z) + " as in the percentile table; \".\": none.");
    std::string fac = figuref("%g", dd.factor);
    if (dd.factorok)
        para(fp, fac + " x LC99 (the diagnostic-dose convention): dose " + num(dd.x) + ", real dose " +
                     realat(dd.real, d.logbase, dd.x) + (d.unit.empty() ? "" : " " + d.unit) +
                     (withc ? ", baseline total mortality there " : ", baseline mortality there ") +
                     (dd.mort > 0.999999 ? std::string("above 0.999999") : figuref("%.6f", dd.mort)) + ".");
    else
        para(fp, "No log base is given (--log-doses, --take-log or a column of real doses): " + fac +
                     " x LC99 cannot be formed on these doses, so the factor cannot be applied.");
    fprintf(fp, "\n");
    std::string sus = figuref("%.10g", dd.sus) + "%", res = figuref("%.10g", dd.res) + "%";
    para(fp, "Classes of a test of " + std::to_string(dd.n) + " insects at the discriminating dose: mortality " +
                 sus + " or more \"susceptible\", " + res + " to under " + sus + " \"possible resistance\", under " +
                 res + " \"resistance\"" +
                 (withc ? std::string(", of the total mortality the test observes") : std::string()) +
                 ". Probability of each class:");
    fprintf(fp, "%14s %12s %12s %12s\n", "True mortality", "Susceptible", "Possible", "Resistance");
    for (size_t k = 0; k < dd.truem.size(); k++)
        reportf(fp, "%13s%% %12.4f %12.4f %12.4f\n", figuref("%.10g", dd.truem[k]).c_str(), dd.oc[k][CLASS_SUSCEPTIBLE],
                dd.oc[k][CLASS_POSSIBLE], dd.oc[k][CLASS_RESISTANCE]);
    const SampleSize &n80 = dd.n80;
    if (n80.stays)
        para(fp, "At a true " + figuref("%.10g", dd.below) + "% mortality \"resistance\" has probability 0.9 or more first at n = " +
                     std::to_string(n80.first) + ", and at every n from " + std::to_string(n80.stable) +
                     " on (checked up to 1.5 n + 20; it is not monotone in n).");
    else
        para(fp, "At a true " + figuref("%.10g", dd.below) + "% mortality no n up to " + std::to_string(designmaxm) +
                     " gives \"resistance\" with probability 0.9 or more.");
    para(fp, "A population at a true " + res + " mortality is classed \"resistance\" at most " + figuref("%.1f", dd.max90 * 100) +
                 "% of the time whatever n (the most at n = " + std::to_string(dd.max90n) +
                 ", about half for large n).");
    fprintf(fp, "\n");
    rule(fp, '*', 60);
}
