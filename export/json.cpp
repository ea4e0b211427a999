// JSON Lines: one object per finished analysis, written with nlohmann-json.
#include <cerrno>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "export/export.h"

// Keys in the order written, so that a line reads from the program name on.
using json = nlohmann::ordered_json;

namespace {

json input(const std::string &file)
{
    if (file.empty())
        return {{"file", nullptr}, {"typed", true}};
    return {{"file", file}, {"typed", false}};
}

// The per-level arrays of a line are written as text, never held as one
// tree: at a million levels the tree takes gigabytes, and nlohmann-json
// allocates while it destroys one, so memory running out there could not
// even unwind.  The tree holds a placeholder, a string that no argument
// can hold (it starts with a NUL), and the text takes its place after the
// dump; each number is dumped alone, so it reads exactly as in the tree.
struct Spliced {
    // The index of a piece here is the number in its placeholder, so pieces may only be appended,
    // never removed or reordered.
    std::vector<std::string> parts;
    json hold(std::string text)
    {
        parts.push_back(std::move(text));
        // The NUL is built as a string of length one because a literal that starts with it would
        // be read as empty. The first piece held gets the number 0.
        return std::string(1, '\0') + "part" + std::to_string(parts.size() - 1);
    }
    std::string place(const std::string &dumped) const;
};

// A row of a p-value table: deaths and "or" m - r, or with two tails its
// "tail"; scaled (the F test's p given): its statistic and that p too.
json prowjson(int m, const PRow &w, const double *fp = nullptr)
{
    json j;
    j["deaths"] = w.r;
    if (w.tail == Tail::both)
        j["or"] = m - w.r;
    if (fp)
        j["lr"] = w.lr;
    j["p"] = w.p;
    if (fp)
        j["f_p"] = *fp;
    if (w.tail != Tail::both)
        j["tail"] = w.tail == Tail::lower ? "lower" : "upper";
    if (w.limit)
        j["limit"] = true;
    return j;
}

// Going through json gives null for NaN and infinities and the shortest decimals otherwise. The
// parameter is a double, so a whole value such as 20 is written 20.0.
std::string num(double v) { return json(v).dump(-1, ' ', false, json::error_handler_t::replace); }

// fields appends the members of one object to the text and must pass first = true for its first
// member, or the object would open with a comma. No rows give an empty array.
template <class Row, class Fields>
std::string textarray(const std::vector<Row> &rows, Fields fields)
{
    std::string t = "[";
    for (size_t i = 0; i < rows.size(); i++) {
        if (i)
            t += ',';
        t += '{';
        fields(t, rows[i]);
        t += '}';
    }
    return t + "]";
}

// Key and value are pasted in unescaped: the key must need no escaping and the value must already
// be JSON text, such as the result of num or the word null.
void field(std::string &t, const char *key, const std::string &value, bool first = false)
{
    if (!first)
        t += ',';
    t += '"';
    t += key;
    t += "\":";
    t += value;
}

// A few rows (the controls) as a tree.
json rows(const std::vector<DataRow> &data)
{
    json a = json::array();
    for (const DataRow &d : data)
        a.push_back({{"dose", d.dose}, {"deaths", d.deaths}, {"subjects", d.subjects}});
    return a;
}

// The overload for the treated rows, which may run to very many levels: it returns only the
// placeholder, while the overload without sp builds a real tree.
json rows(Spliced &sp, const std::vector<DataRow> &data)
{
    return sp.hold(textarray(data, [](std::string &t, const DataRow &d) {
        field(t, "dose", num(d.dose), true);
        field(t, "deaths", num(d.deaths));
        field(t, "subjects", num(d.subjects));
    }));
}

std::string Spliced::place(const std::string &dumped) const
{
    // An upper bound of the final length, since the marks themselves drop out; it spares regrowing
    // a very large string.
    size_t size = dumped.size();
    for (const std::string &p : parts)
        size += p.size();
    std::string out;
    out.reserve(size);
    size_t at = 0;
    for (size_t k = 0; k < parts.size(); k++) {
        std::string mark = "\"\\u0000part" + std::to_string(k) + "\"";
        // The search goes on from the end of the last mark, so pieces must be held in the order in
        // which their keys are written. A mark lying before at would not be found, and its
        // placeholder would stay in the line. Only dumped is searched, never the long texts put
        // in.
        size_t where = dumped.find(mark, at);
        if (where == std::string::npos)
            continue;
        out.append(dumped, at, where - at);
        out += parts[k];
        at = where + mark.size();
    }
    out.append(dumped, at, std::string::npos);
    return out;
}

// Copies the leading n by n block of m as an array of rows; m may be any type indexed twice, and
// may be larger than n.
template <class M>
json matrix(const M &m, int n)
{
    json a = json::array();
    for (int i = 0; i < n; i++) {
        json r = json::array();
        for (int j = 0; j < n; j++)
            r.push_back(m[i][j]);
        a.push_back(r);
    }
    return a;
}

// One fit; null when it was not made.  crit: the critical value taken
// with its covariance for limits (NaN: none are drawn from it).
json fitjson(const Fit &fit, double crit)
{
    if (fit.np() == 0)
        return nullptr;
    const Model &m = *fit.model;
    int n = fit.np();
    json j;
    j["model"] = m.name;
    j["parameters"] = m.names(fit.over, false);
    j["estimates"] = fit.ests;
    j["vc"] = matrix(fit.vc, n);
    std::vector<std::string> second = m.names(fit.over, true);
    // Another link's 1 / slope is its scale; the default lines keep their keys.
    if (fit.link != &probitlink) {
        j["link"] = fit.link->name;
        second.back() = "scale";
    }
    if (fit.exact)
        j["information"] = "exact";
    j["vca_parameters"] = second;
    j["vca"] = fit.hasvca ? matrix(fit.vca, n) : json(nullptr);
    j["vca_delta"] = fit.vcadelta;
    j["G2"] = fit.g;
    bool tails = !nogoftest(fit);
    j["G2_p"] = tails ? json(fit.gsqtail) : json();
    j["pearson"] = fit.chisq;
    j["pearson_p"] = tails ? json(fit.peartail) : json();
    j["df"] = fit.df;
    j["heterogeneity"] = fit.heter;
    j["critical"] = crit;
    j["status"] = fit.status;
    j["maximizer"] = fitbyname(fit.maximizer);
    return j;
}

// An estimate with its limits, null where there are none.
json limited(json j, bool has, double lo, double hi)
{
    // j came in by value, so the limits are added to a copy. Both keys are written in either case,
    // and a reader need not test for their presence.
    j["lower"] = has ? json(lo) : json(nullptr);
    j["upper"] = has ? json(hi) : json(nullptr);
    return j;
}

// nlohmann-json turns a brace list into an object when each element is a pair that starts with a
// string; otherwise it becomes an array. The literals in the functions below rest on this rule.
json pct(const Percentile &p) { return limited({{"p", p.p}, {"edp", p.edp}}, p.limits, p.lo, p.hi); }

// A lethal dose on the analysis scale and in real units.
json lethaljson(const LethalDose &l)
{
    // The outer edp, lower and upper stay on the analysis scale; the nested object repeats the
    // three figures in real units.
    json e = pct(l.at);
    e["real"] = {{"dose", l.real}, {"lower", l.rlo}, {"upper", l.rhi}};
    return e;
}

// A ratio in real units may have one limit only.
json ratiojson(const ratio &r)
{
    json j = {{"estimate", r.est}};
    // Each side is judged alone: limits of 0.5 and infinity give lower 0.5 and upper null, where
    // limited would treat the pair as one.
    j["lower"] = r.limits && std::isfinite(r.lo) ? json(r.lo) : json(nullptr);
    j["upper"] = r.limits && std::isfinite(r.hi) ? json(r.hi) : json(nullptr);
    return j;
}

// What both supplements start with: the scale of the real units.
json realscale(double logbase, const std::string &unit)
{
    return {{"log_base", logbase > 0 ? json(logbase) : json(nullptr)},
            {"dose_unit", unit.empty() ? json(nullptr) : json(unit)}};
}

// How the controls entered a fit: null without natural mortality.
json natural(const Fit &fit, const LabSet &lab)
{
    if (fit.natural == NAT_NONE)
        return nullptr;
    // Whatever is neither estimated nor Abbott's correction is reported as fixed, so a further
    // method would need its own case here.
    const char *method = fit.natural == NAT_ML ? "ml" : fit.natural == NAT_ABBOTT ? "abbott" : "fixed";
    // Only an estimated C has a standard error and a joint covariance with a and b, and only when
    // it lies off the boundary; on it both are null and the boundary flag tells why. The
    // likelihood-ratio test depends on clrtest alone.
    bool ml = fit.natural == NAT_ML;
    return {{"method", method},
            {"C", fit.c},
            {"C_se", ml && !fit.cboundary ? json(fit.cse) : json(nullptr)},
            {"boundary", fit.cboundary},
            {"vc_abC", ml && !fit.cboundary ? matrix(fit.cvc, 3) : json(nullptr)},
            {"lr_C0", ml && fit.clrtest ? json(fit.clr) : json(nullptr)},
            {"lr_C0_p", ml && fit.clrtest ? json(fit.clrp) : json(nullptr)},
            {"controls", rows(lab.controls)}};
}

// Real doses of the treated rows (null when the data give logs).
json realdoses(const LabSet &lab)
{
    // Negated so that a NaN base counts as no base, just as zero does.
    if (!(lab.base > 0))
        return nullptr;
    return lab.real;
}

json basesup(Spliced &sp, const BaselineSupplement &s)
{
    if (!s.made)
        return nullptr;
    json j = realscale(s.logbase, s.unit);
    j["heterogeneity"] = s.heter;
    j["critical"] = s.z;
    j["critical_t"] = s.tcrit;
    j["critical_df"] = s.tcrit ? json(s.df) : json(nullptr);
    j["rows"] = sp.hold(textarray(s.rows, [](std::string &t, const SupRow &w) {
        field(t, "dose", num(w.dose), true);
        field(t, "subjects", num(w.subjects));
        field(t, "deaths", num(w.deaths));
        field(t, "expected", num(w.expected));
        field(t, "observed_p", num(w.pobs));
        field(t, "expected_p", num(w.pexp));
        field(t, "residual", w.hasres ? num(w.res) : "null");
    }));
    json ld = json::array();
    for (const LethalDose &l : s.ld)
        ld.push_back(lethaljson(l));
    j["lethal_doses"] = s.flat ? json(nullptr) : ld;   // a flat curve has none
    json sc = json::array();
    for (const ScaledPTable &q : s.scaled) {
        json rows = json::array();
        for (size_t k = 0; k < q.rows.size(); k++)
            rows.push_back(prowjson(q.m, q.rows[k], &q.fp[k]));
        json t = {{"m", q.m}, {"rows", rows}, {"significant_up_to", q.sig}, {"significant_up_to_scaled", q.sigscaled}};
        if (q.tails) {
            t["significant_from"] = q.sigfrom;
            t["significant_from_scaled"] = q.sigfromscaled;
        }
        sc.push_back(t);
    }
    j["scaled_pvalue_tables"] = sc;
    j["name"] = s.name;
    j["warnings"] = s.warnings;
    return j;
}

json combsup(const CombinedSupplement &s)
{
    if (!s.made)
        return nullptr;
    json j = realscale(s.logbase, s.unit);
    j["critical"] = s.z;
    bool real = s.logbase > 0;
    // Pairs a ratio on the analysis scale with its real counterpart, nested under "real". Without
    // a log base that part is null although the ratio itself is written.
    auto both = [&](bool has, const ratio &r, const ratio &rr) {
        if (!has)
            return json(nullptr);
        json e = ratiojson(r);
        e["real"] = real ? ratiojson(rr) : json(nullptr);
        return e;
    };
    // A flat curve has no lethal doses: null, as where there is no separate fit.
    j["rr50"] = both(s.haveratio && !s.flat, s.rr50, s.real50);
    j["rr90"] = both(s.haveratio && !s.flat, s.rr90, s.real90);
    j["potency"] = both(s.haspot, s.pot, s.realpot);
    j["secondary_levels"] = s.sum.levels;
    j["slopes_p"] = s.sum.slopep;
    j["ed50s_p"] = s.sum.ed50p;
    // The critical values are written only with the figures they belong to; t_df goes with the
    // value in the same object.
    j["critical_ratios"] = s.haveratio ? json({{"value", s.zrr}, {"t_df", s.dfrr}}) : json(nullptr);
    j["critical_potency"] = s.haspot ? json({{"value", s.zpot}, {"t_df", s.dfpot}}) : json(nullptr);
    // Fits that were not made keep their entry, with name, limit and df, so the array has the same
    // length as s.fits; only the figures that need the fit turn null.
    json fits = json::array();
    for (const FitLine &w : s.fits)
        fits.push_back({{"fit", w.name},
                        {"made", w.made},
                        {"limit", w.limit},
                        {"G2", w.made ? json(w.g) : json(nullptr)},
                        {"pearson", w.made ? json(w.chisq) : json(nullptr)},
                        {"df", w.df},
                        {"heterogeneity", w.made ? json(w.heter) : json(nullptr)}});
    j["fits"] = fits;
    // Two levels of absence: a bound that was not made is null as a whole, while one that was made
    // may still lack either side.
    auto bound = [](const Bound &b) {
        if (!b.made)
            return json(nullptr);
        return json({{"lower", b.lower ? json(b.lo) : json(nullptr)},
                     {"upper", b.upper ? json(b.hi) : json(nullptr)},
                     {"cut", b.cut}});
    };
    j["bounds"] = {{"secondary_ed50_equal_slopes", bound(s.bounds.seced50)},
                   {"log_ratio_ed50s", bound(s.bounds.logratio)},
                   {"secondary_ed50_own_curve", bound(s.bounds.ownced50)},
                   {"secondary_slope_own_curve", bound(s.bounds.ownslope)}};
    // The likelihood ratio depends on made and the F figures on scaled, so a test can show its
    // ratio with F, F_p and df null.
    json tests = json::array();
    for (const ScaledTest &t : s.tests)
        tests.push_back({{"test", t.name},
                         {"made", t.made},
                         {"limit", t.limit},
                         {"lr", t.made ? json(t.lr) : json(nullptr)},
                         {"lr_p", t.made ? json(t.lrp) : json(nullptr)},
                         {"scaled", t.scaled},
                         {"heterogeneity", t.h},
                         {"F", t.scaled ? json(t.f) : json(nullptr)},
                         {"F_p", t.scaled ? json(t.fp) : json(nullptr)},
                         {"df", t.scaled ? json(t.df) : json(nullptr)}});
    j["tests"] = tests;
    j["conclusion"] = s.conclusion;
    return j;
}

json sizejson(const SampleSize &s)
{
    // Checked first because after a failed refit the other members say nothing; the whole entry is
    // null then, which differs from a target that was searched for and not reached.
    if (s.failed)
        return nullptr;
    // Power is not monotone in m, so the two sizes are reported apart: first can hold a number
    // while stays_from is null.
    return {{"target", s.target},
            {"first", s.reached ? json(s.first) : json(nullptr)},
            {"stays_from", s.stays ? json(s.stable) : json(nullptr)}};
}

// Each m of the tables: its rejection set, the power and the best dose at each shift.
json bymjson(const DesignResult &d)
{
    // sets, power and best are indexed without a check, so each needs an entry for every m, and
    // power and best also one for every shift inside it, even where no best dose is reported.
    json ms = json::array();
    for (size_t i = 0; i < d.m.size(); i++) {
        const RejectSet &set = d.sets[i];
        json runs = json::array();
        // Both ends of a run belong to it: the pairs 0, 2 and 9, 20 mean 0 to 2 and 9 to 20
        // deaths. A brace list of two numbers becomes an array, not an object.
        for (const auto &run : set.runs)
            runs.push_back({run.first, run.second});
        json pw = json::array(), best = json::array();
        for (size_t k = 0; k < d.shift.size(); k++) {
            const PowerCell &c = d.power[i][k];
            // The death probability of the shifted curve does not depend on the rejection set, so
            // it is written even where the power is unknown.
            pw.push_back({{"p", c.p}, {"power", c.ok ? json(c.power) : json(nullptr)}});
            const BestDose &b = d.best[i][k];
            // Three outcomes are kept apart: a dose found gives the full object, a search in which
            // no dose can be significant gives none = true, and anything else gives null.
            best.push_back(b.ok ? json({{"dose", b.x},
                                        {"real", b.real},
                                        {"mortality", b.mort},
                                        {"power", b.power},
                                        {"power_at_ed50", b.powered50},
                                        {"searched", {b.lo, b.hi}}})
                                : b.none ? json({{"none", true}}) : json(nullptr));
        }
        // A null rejection means the set is unknown because a refit failed; an empty array means
        // that no number of deaths is significant.
        ms.push_back({{"m", d.m[i]},
                      {"rejection", set.ok ? runs : json(nullptr)},
                      {"power", pw},
                      {"best_dose", best}});
    }
    return ms;
}

json discriminatingjson(const DiscriminatingDose &dd)
{
    json oc = json::array();
    for (size_t k = 0; k < dd.truem.size(); k++)
        oc.push_back({{"true_mortality", dd.truem[k] / 100},
                      {"susceptible", dd.oc[k][CLASS_SUSCEPTIBLE]},
                      {"possible", dd.oc[k][CLASS_POSSIBLE]},
                      {"resistance", dd.oc[k][CLASS_RESISTANCE]}});
    json j = {{"lc99", lethaljson(dd.lc99)},
            {"lc999", lethaljson(dd.lc999)},
            {"critical", dd.z},
            {"factor", dd.factor},
            {"dose", dd.factorok ? json(dd.x) : json(nullptr)},
            {"real", dd.factorok ? json(dd.real) : json(nullptr)},
            {"mortality", dd.factorok ? json(dd.mort) : json(nullptr)},
            {"n", dd.n},
            {"classes", oc},
            {"n_resistance_at_80", sizejson(dd.n80)},
            {"max_resistance_at_90", dd.max90},
            {"max_resistance_at_90_n", dd.max90n}};
    // Other limits: the "_at_80" and "_at_90" figures are then at these.
    if (dd.sus != 98 || dd.res != 90)
        j["class_limits"] = {{"susceptible", dd.sus / 100}, {"resistance", dd.res / 100}, {"below", dd.below / 100}};
    return j;
}

json designjson(const DesignResult &d)
{
    if (!d.made)
        return nullptr;
    json j = realscale(d.logbase, d.unit);
    j["alpha"] = designalpha;
    j["natural_mortality"] = d.natural;
    j["ed50"] = d.x0;
    j["by_rr"] = d.byrr;
    json sh = json::array();
    // With shifts given directly there is no resistance ratio to report, and rr is null beside
    // each shift.
    for (size_t k = 0; k < d.shift.size(); k++)
        sh.push_back({{"shift", d.shift[k]}, {"rr", d.byrr ? json(d.rr[k]) : json(nullptr)}});
    j["shifts"] = sh;
    j["by_m"] = bymjson(d);
    json ss = json::array();
    // ss80 and ss90 are read only when the search was run, so they may be empty otherwise. Each
    // shift gives a pair, the 0.8 target first and the 0.9 target second.
    if (d.sampled)
        for (size_t k = 0; k < d.shift.size(); k++)
            ss.push_back({sizejson(d.ss80[k]), sizejson(d.ss90[k])});
    j["sample_sizes"] = d.sampled ? ss : json(nullptr);
    j["discriminating"] = discriminatingjson(d.dd);
    return j;
}

// Invalid UTF-8 in a file name or a unit comes out replaced, not as an exception.
std::string line(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

json estimate(const Estimate &e) { return {{"estimate", e.est}, {"se", e.se}}; }

// One value for each population, keyed by its place.
template <class Value>
json bypop(const std::vector<PopulationRecord> &pops, Value value)
{
    // Started as an object so that no populations give {} and not null. value receives the record
    // and its index, which lets callers reach arrays that run parallel to pops.
    json j = json::object();
    for (size_t k = 0; k < pops.size(); k++)
        j[placename(k)] = value(pops[k], k);
    return j;
}

// A column of an estimate table.
json side(const CurveColumn &c)
{
    return {{"ED50", estimate(c.ed50)}, {"SD", estimate(c.sd)}, {"intercept", estimate(c.intercept)},
            {"slope", estimate(c.slope)}};
}

// An estimate table, a column for each population; null where not made.
json table(const EstimateTable &t)
{
    json j = json::object();
    // The key comes from the column's own pop and not from its position, so the order of the
    // columns decides only the order of the keys.
    for (const EstimateColumn &c : t)
        j[placename(static_cast<size_t>(c.pop))] = c.made ? side(c.est) : json(nullptr);
    return j;
}

json test(const TestPair &t, bool withz)
{
    // A statistic that needs a maximum that does not exist is null.
    json j = {{"lr", t.lrgap ? json(nullptr) : json(t.lr)},
              {"lr_p", t.lrgap ? json(nullptr) : json(t.lrp)},
              {"lr_limit", t.lrlimit}};
    // Without withz the two z keys are left out altogether; with it they are present, and null
    // when the statistic has a gap.
    if (withz) {
        j["z"] = t.zgap ? json(nullptr) : json(t.z);
        j["z_p"] = t.zgap ? json(nullptr) : json(t.zp);
    }
    return j;
}

// The fields every line starts with.
json head(const char *kind, const char *version, Stage stage, const std::string &why)
{
    return {{"program", "talvorin"},
            {"version", version},
            {"analysis", kind},
            {"stage", stagename(stage)},
            {"why", stage == Stage::done ? json(nullptr) : json(why)}};
}

} // namespace

namespace {

// Where each population's data came from, its rows as fitted, its name,
// controls and real doses.
json inputs(const std::vector<PopulationRecord> &pops)
{
    return bypop(pops, [](const PopulationRecord &p, size_t) { return input(p.file); });
}
json data(Spliced &sp, const std::vector<PopulationRecord> &pops)
{
    // Holds one piece for each population, in the order in which bypop writes the keys, as place
    // requires.
    return bypop(pops, [&sp](const PopulationRecord &p, size_t) { return rows(sp, p.data); });
}
void labs(json &j, const std::vector<PopulationRecord> &pops)
{
    j["names"] = bypop(pops, [](const PopulationRecord &p, size_t k) { return p.name(placename(k)); });
    j["controls"] = bypop(pops, [](const PopulationRecord &p, size_t) { return rows(p.lab.controls); });
    j["real_doses"] = bypop(pops, [](const PopulationRecord &p, size_t) { return realdoses(p.lab); });
}

} // namespace

std::string baselinejson(const BaselineResult &r, const BaselineSupplement &s, const char *version,
                         const DesignResult *d)
{
    bool done = r.stage == Stage::done;
    Spliced sp;
    json j = head("baseline", version, r.stage, r.why);
    j["input"] = inputs(r.pops);
    j["data"] = data(sp, r.pops);
    j["fits"] = {{"baseline", done ? fitjson(r.fit, r.z) : json(nullptr)}};
    labs(j, r.pops);
    j["natural"] = {{"baseline", done ? natural(r.fit, r.pop().lab) : json(nullptr)}};
    if (done) {
        j["critical"] = r.z;
        j["critical_t"] = r.tcrit;
        j["poor_fit"] = poorfit(r.fit.df, r.fit.chisq);
        json ps = json::array();
        for (const Percentile &p : r.pct)
            ps.push_back(pct(p));
        j["percentiles"] = ps;
    } else {
        j["critical"] = j["critical_t"] = j["poor_fit"] = j["percentiles"] = nullptr;
    }
    json ts = json::array();
    for (const PTable &t : r.tables) {
        json rs = json::array();
        for (const PRow &w : t.rows)
            rs.push_back(prowjson(t.m, w));
        ts.push_back({{"m", t.m}, {"rows", rs}, {"ended", t.ended || t.upperended}});
    }
    j["pvalue_tables"] = ts;
    j["supplement"] = basesup(sp, s);
    // Said on the screen when the file was read; the report has no place for it.
    if (r.pop().lab.looksreal && j["supplement"].is_object())
        j["supplement"]["warnings"].push_back(looksrealtext);
    if (d)
        j["design"] = designjson(*d);
    return sp.place(line(j));
}

namespace {

// What the combined tests rest on, and what has no finite maximum, in the
// words of the report.
json combinedtestsjson(const CombinedResult &r, json *gaps)
{
    json tests;
    tests["full"] = r.full;
    tests["equal_slopes"] = r.full ? test(r.eqslopes, true) : json(nullptr);
    tests["equal_ed50s_free_slopes"] = r.full ? test(r.eqed50free, true) : json(nullptr);
    tests["equal_ed50s"] = test(r.eqed50, r.full);
    tests["G2_equal_ed50s"] = r.hased50 ? json(r.g4) : json(nullptr);
    *gaps = json::array();
    if (r.seccause != NOFIT_NONE)
        gaps->push_back({{"fit", "secondary"}, {"why", gaptext("Secondary data", r.seccause)}});
    if (r.slopescause != NOFIT_NONE)
        gaps->push_back({{"fit", "equal_slopes"},
                         {"why", gaptext(r.slopeswho == 0   ? "Baseline data"
                                         : r.slopeswho == 1 ? "Secondary data"
                                                            : "Combined data (equal slopes)",
                                         r.slopescause)}});
    if (r.full && (!r.hased50 || r.ed50limit))
        gaps->push_back({{"fit", "equal_ed50s"}, {"why", gaptext("Combined data (equal ED50s)", r.ed50cause)}});
    tests["G2_secondary"] = r.pops[1].data.size() > 1 ? json(r.g2) : json(nullptr);
    tests["G2_equal_slopes"] = r.g3;
    return tests;
}

} // namespace

std::string combinedjson(const CombinedResult &r, const CombinedSupplement &s, const char *version)
{
    bool done = r.stage == Stage::done;
    Spliced sp;
    json j = head("combined", version, r.stage, r.why);
    j["input"] = inputs(r.pops);
    j["data"] = data(sp, r.pops);
    labs(j, r.pops);
    j["abbott"] = r.hasabbott ? bypop(r.pops, [](const PopulationRecord &p, size_t) { return p.abbott; })
                              : json(nullptr);
    // Each set's C from its separate fit (null for a set of one level).
    j["natural"] = r.natural == NAT_NONE || !done ? json(nullptr)
                                                  : bypop(r.pops, [&r](const PopulationRecord &p, size_t k) {
                                                        const Fit &own = r.own[k];
                                                        return own.np() ? natural(own, p.lab) : json(nullptr);
                                                    });
    // The early return keeps the tests, tables and fits of an unfinished analysis from being read.
    // Such a line has no gaps key, while the supplement and the data rows are still written.
    if (!done) {
        j["fits"] = j["tables"] = j["tests"] = nullptr;
        j["supplement"] = combsup(s);
        return sp.place(line(j));
    }
    // Without a supplement there is no critical value; the NaN reaches the line as null.
    double z = s.made ? s.z : NAN;
    // A fit gets the critical value only where limits are drawn from its covariance: the separate
    // fits for the ratios, the equal-slopes fit for the potency. The pooled fit serves neither.
    j["fits"] = {{"secondary", fitjson(r.own[1], s.haveratio ? z : NAN)},
                 {"baseline", fitjson(r.own[0], s.haveratio ? z : NAN)},
                 {"equal_slopes_and_ed50s", fitjson(r.pooled, NAN)},
                 {"equal_slopes", fitjson(r.slopes, s.haspot ? z : NAN)}};
    CombinedTables t = combinedtables(r);
    j["tables"] = {{"equal_slopes_and_ed50s", table(t.pooled)},
                   {"equal_slopes", r.slopes.np() ? table(t.slopes) : json(nullptr)},
                   {"unconstrained", r.full ? table(t.own) : json(nullptr)}};
    json gaps;
    // Run before gaps is stored because it fills gaps through the pointer; storing gaps first then
    // puts its key ahead of tests.
    json tests = combinedtestsjson(r, &gaps);
    j["gaps"] = gaps;
    j["tests"] = tests;
    j["supplement"] = combsup(s);
    return sp.place(line(j));
}

bool appendwhole(int fd, const std::string &line, int *err, bool ours)
{
    struct stat st;
    off_t before = ours && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? lseek(fd, 0, SEEK_END) : -1;
    const char *part[2] = {line.data(), "\n"};
    size_t left[2] = {line.size(), 1};
    for (int i = 0; i < 2; i++)
        while (left[i] > 0) {
            ssize_t n = ::write(fd, part[i], left[i]);
            if (n < 0 && (errno == EINTR || (errno == EAGAIN && waitwritable(fd))))
                continue;
            if (n <= 0) {
                *err = n < 0 ? errno : EIO;
                if (before >= 0 && ftruncate(fd, before) == 0)
                    lseek(fd, before, SEEK_SET);
                return false;
            }
            part[i] += n;
            left[i] -= static_cast<size_t>(n);
        }
    return true;
}

bool appendline(FILE *fp, const std::string &text, std::string *err)
{
    // Cleared so that a value found after a failure comes from these calls; if none of them sets
    // it, the message falls back to a plain write error.
    errno = 0;
    bool ok = fwrite(text.data(), 1, text.size(), fp) == text.size() && fputc('\n', fp) != EOF;
    // fflush stands first so that it runs even after a failed write. ferror also reports an error
    // left on the stream by earlier output. Unlike appendwhole, a part already written stays in
    // the file.
    ok = fflush(fp) == 0 && ok && !ferror(fp);
    if (!ok && err)
        *err = std::string("cannot write the JSON line: ") + (errno ? strerror(errno) : "write error");
    return ok;
}
