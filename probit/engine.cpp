// The likelihood engine: one pass over the design rows gives the
// log-likelihood, its gradient and the exact observed Hessian.  Each term
// is added in row order, so a problem's figures do not depend on who
// evaluates it or on how many threads run beside it.
#include <cmath>

#include "probit/probit.h"

const Natural &FitProblem::natural(int p) const
{
    static const Natural absent;
    return p >= 0 && static_cast<size_t>(p) < pops.size() ? pops[static_cast<size_t>(p)] : absent;
}

void addrows(FitProblem &pb, const std::vector<DataRow> &rows, int a, int b, int pop, bool controls)
{
    for (const DataRow &w : rows)
        pb.rows.push_back({0, a, b, w.dose, w.deaths, w.subjects, pop, controls});
}

namespace {

// Derivatives of a row's log-likelihood in eta (fz, fzz), in C (fc, fcc)
// and across; its terms go straight onto the running sum, one by one.
struct Terms {
    double fz = 0, fzz = 0, fzc = 0, fc = 0, fcc = 0;
};

// Without natural response: dead log F + alive log(1 - F).
void plain(const Link &l, double z, double dead, double alive, bool deriv, Terms &t, double &sum)
{
    double d1, d2;
    if (dead > 0) {
        sum += dead * l.logcdf(z);
        if (deriv) {
            l.dlogcdf(z, &d1, &d2);
            t.fz += dead * d1;
            t.fzz += dead * d2;
        }
    }
    if (alive > 0) {
        sum += alive * l.logccdf(z);
        if (deriv) {
            l.dlogccdf(z, &d1, &d2);
            t.fz += alive * d1;
            t.fzz += alive * d2;
        }
    }
}

// P = C + (1 - C) F: dead log P + alive (log(1 - C) + log(1 - F)).  At
// C = 0 the deaths' term is log F itself, whose tail keeps its digits.
void natural(const Link &l, double z, double c, double dead, double alive, bool deriv, Terms &t, double &sum)
{
    if (dead > 0) {
        double f = l.cdf(z), up = l.ccdf(z);
        double p = c > 0 ? c + (1 - c) * f : f;
        sum += dead * (c > 0 ? std::log(p) : l.logcdf(z));
        if (deriv) {
            double q, qz;
            if (c > 0) {
                q = (1 - c) * l.density(z) / p;
                qz = l.dlogdensity(z) * q - q * q;
            } else {
                l.dlogcdf(z, &q, &qz);
            }
            double s = up / p;
            t.fz += dead * q;
            t.fzz += dead * qz;
            t.fzc += dead * (-q / (1 - c) - q * s);
            t.fc += dead * s;
            t.fcc -= dead * s * s;
        }
    }
    if (alive > 0) {
        sum += alive * (std::log1p(-c) + l.logccdf(z));
        if (deriv) {
            double d1, d2;
            l.dlogccdf(z, &d1, &d2);
            t.fz += alive * d1;
            t.fzz += alive * d2;
            t.fc -= alive / (1 - c);
            t.fcc -= alive / ((1 - c) * (1 - c));
        }
    }
}

// Bin(n, C) of a control row; each term goes straight onto the sums.
void control(double c, double dead, double alive, int ci, double *g, Square *H, double &sum)
{
    if (dead > 0) {
        sum += c > 0 ? dead * std::log(c) : -INFINITY;
        if (g && ci >= 0) {
            g[ci] += dead / c;
            if (H)
                (*H)[ci][ci] -= dead / (c * c);
        }
    }
    if (alive > 0) {
        sum += alive * std::log1p(-c);
        if (g && ci >= 0) {
            g[ci] -= alive / (1 - c);
            if (H)
                (*H)[ci][ci] -= alive / ((1 - c) * (1 - c));
        }
    }
}

} // namespace

double evaluate(const FitProblem &pb, const double *h, double *g, Square *hess)
{
    int np = pb.np;
    bool deriv = g || hess;
    Square scratch;
    Square &H = hess ? *hess : scratch;
    if (hess)
        *hess = Square(np);
    std::vector<double> gs;
    if (deriv && !g) {
        gs.assign(static_cast<size_t>(np), 0);
        g = gs.data();
    }
    if (g)
        for (int i = 0; i < np; i++)
            g[i] = 0;
    const Link &l = *pb.link;
    double sum = 0;
    for (const EngineRow &w : pb.rows) {
        const Natural &nat = pb.natural(w.pop);
        double c = nat.form == Natural::estimated ? h[nat.at] : nat.form == Natural::fixed ? nat.c : 0;
        int ci = nat.form == Natural::estimated ? nat.at : -1;
        double alive = w.subj - w.dead;
        Terms t;
        // The columns eta depends on and d eta / d h there.
        int col[2] = {-1, -1};
        double dz[2] = {0, 0};
        if (w.control) {
            control(c, w.dead, alive, ci, g, hess, sum);
            continue;
        }
        double z;
        if (pb.product) {
            z = h[w.a] * h[w.b] + w.dose * h[w.b];
            col[0] = w.a, dz[0] = h[w.b];
            col[1] = w.b, dz[1] = h[w.a] + w.dose;
        } else {
            z = w.b < 0 ? h[w.a] : w.a >= 0 ? h[w.a] + w.dose * h[w.b] : w.dose * h[w.b];
            col[0] = w.a, dz[0] = 1;
            col[1] = w.b, dz[1] = w.dose;
        }
        if (w.off != 0)
            z = w.off + z;
        if (nat.form == Natural::none)
            plain(l, z, w.dead, alive, deriv, t, sum);
        else
            natural(l, z, c, w.dead, alive, deriv, t, sum);
        if (!deriv)
            continue;
        for (int i = 0; i < 2; i++) {
            if (col[i] < 0)
                continue;
            g[col[i]] += t.fz * dz[i];
            if (!hess)
                continue;
            for (int j = 0; j < 2; j++)
                if (col[j] >= 0)
                    H[col[i]][col[j]] += t.fzz * dz[i] * dz[j];
            if (ci >= 0) {
                H[col[i]][ci] += t.fzc * dz[i];
                H[ci][col[i]] += t.fzc * dz[i];
            }
        }
        if (pb.product && hess) {
            // d2 eta / dh[a] dh[b] = 1.
            H[w.a][w.b] += t.fz;
            H[w.b][w.a] += t.fz;
        }
        if (ci >= 0) {
            g[ci] += t.fc;
            if (hess)
                H[ci][ci] += t.fcc;
        }
    }
    return sum;
}
