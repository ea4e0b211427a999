// The table of --table: one CSV row per population of each analysis,
// rendered from the analyses' records.
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "export/export.h"

const char *const tablehead =
    "population,file,role,levels,subjects,control_dead,control_n,c_method,c,c_se,intercept,intercept_se,slope,"
    "slope_se,g2,pearson,df,pearson_p,heterogeneity,dose_scale,lc50,lc50_lower,lc50_upper,lc90,lc90_lower,"
    "lc90_upper,lc99,lc99_lower,lc99_upper,rr50,rr50_lower,rr50_upper,rr90,rr90_lower,rr90_upper,p_parallel_adj,"
    "p_ed50_adj,verdict,one_dose_mortality,one_dose_lower,one_dose_upper,class";

const char *const timetablehead =
    "strain,file,dose,n,readings,link,intercept,intercept_se,slope,slope_se,pearson,g2,df,pearson_p,lt50,"
    "lt50_lower,lt50_upper,lt50_profile_lower,lt50_profile_upper,lt90,lt90_lower,lt90_upper,lt90_profile_lower,"
    "lt90_profile_upper,lt99,lt99_lower,lt99_upper,lt99_profile_lower,lt99_profile_upper,lt50_ratio,"
    "lt50_ratio_lower,lt50_ratio_upper,lt90_ratio,lt90_ratio_lower,lt90_ratio_upper,p_parallel_adj,p_lt50_adj,"
    "naive_lt50,naive_lt50_lower,naive_lt50_upper,why";

namespace {

// The shortest decimal that reads back to the same double; "" for a value
// that does not exist.
std::string num(double v)
{
    if (!std::isfinite(v))
        return "";
    char buf[32];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// A cell as RFC 4180 has it: quoted when it holds a comma, a quote or a
// line end, its quotes doubled.  Bytes that are not UTF-8 become U+FFFD.
std::string cell(const std::string &s)
{
    std::string t;
    bool quote = false;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        bool ok = len > 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; k++)
            ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        // Overlong forms, surrogates and code points beyond U+10FFFF.
        if (ok && len == 3) {
            unsigned char d = static_cast<unsigned char>(s[i + 1]);
            ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
        }
        if (ok && len == 4) {
            unsigned char d = static_cast<unsigned char>(s[i + 1]);
            ok = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
        }
        if (!ok) {
            t += "\xEF\xBF\xBD";
            i++;
            continue;
        }
        quote = quote || c == ',' || c == '"' || c == '\r' || c == '\n';
        if (c == '"')
            t += '"';
        t.append(s, i, len);
        i += len;
    }
    return quote ? "\"" + t + "\"" : t;
}

// One row, its cells named by their columns.
class Row {
public:
    explicit Row(const char *head = tablehead)
    {
        for (const char *p = head; *p;) {
            const char *e = std::strchr(p, ',');
            size_t n = e ? static_cast<size_t>(e - p) : std::strlen(p);
            names.emplace_back(p, n);
            p += n + (e ? 1 : 0);
        }
        cells.resize(names.size());
    }
    std::string &operator[](const char *name)
    {
        for (size_t i = 0; i < names.size(); i++)
            if (names[i] == name)
                return cells[i];
        throw std::logic_error(std::string("no column ") + name);
    }
    std::string text() const
    {
        std::string t;
        for (size_t i = 0; i < cells.size(); i++)
            t += (i ? "," : "") + cell(cells[i]);
        return t;
    }

private:
    std::vector<std::string> names, cells;
};

// Who the population is and what it was given: its levels and subjects
// count the controls, as the survey's summary does.
void data(Row &w, const std::string &name, const std::string &file, const char *role,
          const std::vector<DataRow> &rows, const LabSet &lab)
{
    w["population"] = name;
    w["file"] = file;
    w["role"] = role;
    double n = 0;
    for (const DataRow &d : rows)
        n += d.subjects;
    Counts ctl = controlsum(lab.controls);
    double cd = ctl.dead, cn = ctl.subj;
    w["levels"] = std::to_string(rows.size() + lab.controls.size());
    w["subjects"] = num(n + cn);
    if (!lab.controls.empty()) {
        w["control_dead"] = num(cd);
        w["control_n"] = num(cn);
    }
}

// How the natural mortality entered: none, ml, fixed, or abbott with the
// control proportion.
void natural(Row &w, int method, double c, double cse)
{
    static const char *const names[] = {"none", "ml", "abbott", "fixed"};
    w["c_method"] = names[method];
    if (method != NAT_NONE)
        w["c"] = num(c);
    if (method == NAT_ML)
        w["c_se"] = num(cse);
}

void natural(Row &w, const Fit &f)
{
    natural(w, f.natural, f.c, f.natural == NAT_ML && !f.cboundary && f.cse > 0 ? f.cse : NAN);
}

// The curve and its goodness of fit.
void curve(Row &w, const Fit &f)
{
    CurveColumn c = curvecolumn(f);
    w["intercept"] = num(c.intercept.est);
    w["intercept_se"] = num(c.intercept.se);
    w["slope"] = num(c.slope.est);
    w["slope_se"] = num(c.slope.se);
    w["g2"] = num(f.g);
    w["pearson"] = num(f.chisq);
    w["df"] = std::to_string(f.df);
    if (!nogoftest(f))
        w["pearson_p"] = num(f.peartail);
    w["heterogeneity"] = num(f.heter);
}

void scale(Row &w, double base) { w["dose_scale"] = base > 0 ? "real" : "as given"; }

// LC50, LC90, LC99 with their limits, in real units under a log base.
void lethal(Row &w, const Percentile *lc, double base)
{
    static const char *const names[3] = {"lc50", "lc90", "lc99"};
    auto at = [&](double x) { return num(base > 0 ? realdose(base, x) : x); };
    for (int k = 0; k < 3; k++) {
        std::string n = names[k];
        w[n.c_str()] = at(lc[k].edp);
        if (lc[k].limits) {
            w[(n + "_lower").c_str()] = at(lc[k].lo);
            w[(n + "_upper").c_str()] = at(lc[k].hi);
        }
    }
}

// A resistance ratio with its limits: a ratio under a log base, else the
// difference of the doses.
void rr(Row &w, const char *name, const ratio &r, double base)
{
    ratio v = base > 0 ? realratio(r, base) : r;
    std::string n = name;
    w[name] = num(v.est);
    if (v.limits) {
        w[(n + "_lower").c_str()] = num(v.lo);
        w[(n + "_upper").c_str()] = num(v.hi);
    }
}

// The lethal doses of a one-curve fit with limits at the critical value z.
void lethal(Row &w, const Fit &f, double z, double base)
{
    Percentile lc[3] = {fieller(f, z, 0.5), fieller(f, z, 0.9), fieller(f, z, 0.99)};
    lethal(w, lc, base);
}

} // namespace

std::vector<std::string> baselinerows(const BaselineResult &r, const BaselineSupplement &s)
{
    if (r.stage != Stage::done)
        return {};
    Row w;
    const PopulationRecord &p = r.pop();
    data(w, p.name(placename(0)), p.file, "baseline", p.data, p.lab);
    natural(w, r.fit);
    curve(w, r.fit);
    scale(w, s.logbase);
    if (!flatresponse(p.data))
        lethal(w, r.fit, r.z, s.logbase);
    return {w.text()};
}

std::vector<std::string> combinedrows(const CombinedResult &r, const CombinedSupplement &s)
{
    if (r.stage != Stage::done)
        return {};
    std::vector<std::string> out;
    for (size_t k = 0; k < r.pops.size(); k++) {
        Row w;
        const PopulationRecord &p = r.pops[k];
        const Fit &f = r.own[k];
        data(w, p.name(placename(k)), p.file, k == 0 ? "baseline" : "secondary", p.data, p.lab);
        scale(w, s.logbase);
        if (r.hasabbott)
            natural(w, NAT_ABBOTT, p.abbott, NAN);
        else if (f.np())
            natural(w, f);
        if (f.np()) {
            curve(w, f);
            if (!flatresponse(p.data))
                lethal(w, f, pctcrit(f), s.logbase);
        }
        if (k == 1 && s.haveratio && !s.flat) {
            rr(w, "rr50", s.rr50, s.logbase);
            rr(w, "rr90", s.rr90, s.logbase);
        }
        out.push_back(w.text());
    }
    return out;
}

std::vector<std::string> surveyrows(const SurveyResult &r, double logbase)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < r.pops.size(); i++) {
        const SurveyPopResult &p = r.pops[i];
        Row w;
        data(w, p.name, p.file, i == 0 ? "reference" : "population", p.data, p.lab);
        scale(w, logbase);
        if (p.kind == SurveyKind::fitted) {
            natural(w, p.fit);
            curve(w, p.fit);
            if (!p.flat)
                lethal(w, p.lc, logbase);
        } else if (p.kind == SurveyKind::onedose) {
            natural(w, p.corrected ? NAT_ABBOTT : NAT_NONE, p.cnat, NAN);
            w["one_dose_mortality"] = num(p.mort);
            w["one_dose_lower"] = num(p.mlo);
            w["one_dose_upper"] = num(p.mhi);
            w["class"] = p.mclass;
        }
        if (p.compared && !p.rrflat) {
            rr(w, "rr50", p.rr50, logbase);
            rr(w, "rr90", p.rr90, logbase);
        }
        if (p.parallel.made)
            w["p_parallel_adj"] = num(p.parallel.padj);
        if (p.equaled50.made)
            w["p_ed50_adj"] = num(p.equaled50.padj);
        w["verdict"] = p.verdict;
        out.push_back(w.text());
    }
    return out;
}

std::vector<std::string> timerows(const TimeResult &r)
{
    std::vector<std::string> out;
    for (size_t k = 0; k < r.cohorts.size(); k++) {
        const Cohort &c = r.cohorts[k];
        const CohortFit &fit = r.fits[k];
        Row w(timetablehead);
        w["strain"] = c.name;
        w["file"] = r.file;
        w["dose"] = c.hasdose ? num(c.dose) : "";
        w["n"] = num(c.n);
        w["readings"] = std::to_string(c.times.size());
        w["link"] = r.link->name;
        w["why"] = fit.why;
        if (fit.ok()) {
            w["intercept"] = num(fit.a);
            w["intercept_se"] = num(std::sqrt(fit.vc[0][0]));
            w["slope"] = num(fit.b);
            w["slope_se"] = num(std::sqrt(fit.vc[1][1]));
            w["pearson"] = num(fit.pearson);
            w["g2"] = num(fit.g2);
            w["df"] = std::to_string(fit.df);
            w["pearson_p"] = fit.df > 0 ? num(fit.pearsonp) : "";
            const char *names[] = {"lt50", "lt90", "lt99"};
            for (size_t i = 0; i < fit.lt.size() && i < 3; i++) {
                const LethalTime &l = fit.lt[i];
                std::string n = names[i];
                w[n.c_str()] = num(l.t);
                w[(n + "_lower").c_str()] = num(l.lo);
                w[(n + "_upper").c_str()] = num(l.hi);
                w[(n + "_profile_lower").c_str()] = l.haslo ? num(l.plo) : "";
                w[(n + "_profile_upper").c_str()] = l.hashi ? num(l.phi) : "";
            }
        }
        for (const TimeRatio &t : r.ratios)
            if (t.cohort == static_cast<int>(k) && t.made) {
                w["lt50_ratio"] = num(t.lt50.est);
                w["lt90_ratio"] = num(t.lt90.est);
                if (t.limits) {
                    w["lt50_ratio_lower"] = num(t.lt50.lo), w["lt50_ratio_upper"] = num(t.lt50.hi);
                    w["lt90_ratio_lower"] = num(t.lt90.lo), w["lt90_ratio_upper"] = num(t.lt90.hi);
                }
                w["p_parallel_adj"] = num(t.ppar_adj);
                w["p_lt50_adj"] = num(t.peq_adj);
            }
        const NaiveFit &nf = r.naive[k];
        if (nf.ok) {
            w["naive_lt50"] = num(nf.lt50.t);
            w["naive_lt50_lower"] = num(nf.lt50.lo);
            w["naive_lt50_upper"] = num(nf.lt50.hi);
        }
        out.push_back(w.text());
    }
    return out;
}
