// Numerical toolkit: vector and matrix allocation, LU decomposition and
// inversion, numerical gradient and Hessian, the Newton-Raphson maximizer.
#pragma once

#include <functional>
#include <new>
#include <utility>
#include <vector>

// Allocation never fails quietly: on failure (or a request for fewer than
// one element) the message goes to standard output and the program ends
// with status 1.  Elements are not initialised.
int *ivector(int nr);
long *lvector(int nr);
float *vector(int nr);
double *dvector(int nr);
int **imatrix(int nr, int nc);
long **lmatrix(int nr, int nc);
float **matrix(int nr, int nc);
double **dmatrix(int nr, int nc);
void free_ivector(int *v);
void free_lvector(long *v);
void free_vector(float *v);
void free_dvector(double *v);
void free_imatrix(int **m, int nr);
void free_lmatrix(long **m, int nr);
void free_matrix(float **m, int nr);
void free_dmatrix(double **m, int nr);

// While a session runs, a failed allocation throws allocfailure (its
// message) instead of ending the program, so that a menu can take the
// user back with the data sets kept; ended, it is a fatal stop again.
struct allocfailure : std::bad_alloc {
    explicit allocfailure(const char *m) : msg(m) {}
    const char *what() const noexcept override { return msg; }
    const char *msg;
};
void allocthrows(bool on);

// Runs work on up to n threads, the calling thread among them, and waits
// for all; returns how many ran.  A thread that cannot be created (a
// process or memory limit) is done without, so work must take its items
// from a shared counter, not by its place.  The first exception thrown is
// rethrown here once every thread has stopped.
int runthreads(int n, const std::function<void()> &work);
// Runs job(i) for i = 0..n-1 on up to threads threads (runthreads), each
// taking the next i from a shared counter with its screen quiet; a thread
// runs its items inside within(run) when given (which sets up what the
// thread needs, then calls run).  After the first exception no thread takes
// a further i, and it is rethrown here.
void parallelfor(int n, int threads, const std::function<void(int)> &job,
                 const std::function<void(const std::function<void()> &)> &within = nullptr);

// Owners of a vector or matrix from the allocators above (the same failure
// messages): released when the owner goes, also when a stop unwinds.  An
// empty owner holds nothing.
template <class T, T *(*alloc)(int), void (*drop)(T *)>
class owned {
public:
    owned() = default;
    explicit owned(int n) : p(alloc(n)) {}
    owned(owned &&o) noexcept : p(o.p) { o.p = nullptr; }
    owned &operator=(owned &&o) noexcept
    {
        std::swap(p, o.p);
        return *this;
    }
    ~owned()
    {
        if (p)
            drop(p);
    }
    operator T *() const { return p; }

private:
    T *p = nullptr;
};
using dvec = owned<double, dvector, free_dvector>;
using ivec = owned<int, ivector, free_ivector>;

class dmat {
public:
    dmat() = default;
    dmat(int nr, int nc) : p(dmatrix(nr, nc)), n(nr) {}
    // Takes over m, a dmatrix of nr rows (nullptr: empty).
    dmat(double **m, int nr) : p(m), n(m ? nr : 0) {}
    dmat(dmat &&o) noexcept : p(o.p), n(o.n)
    {
        o.p = nullptr;
        o.n = 0;
    }
    dmat &operator=(dmat &&o) noexcept
    {
        std::swap(p, o.p);
        std::swap(n, o.n);
        return *this;
    }
    ~dmat()
    {
        if (p)
            free_dmatrix(p, n);
    }
    operator double **() const { return p; }
    int rows() const { return n; }
    // Hands the matrix over to the caller, who frees it.
    double **release()
    {
        double **m = p;
        p = nullptr;
        n = 0;
        return m;
    }

private:
    double **p = nullptr;
    int n = 0;
};

// An n x n matrix of doubles held by value (zeros at first): m[i][j], and
// rows() for the routines that take a matrix as row pointers.
class Square {
public:
    explicit Square(int n = 0) : n(n), v(static_cast<size_t>(n) * n), r(n) { point(); }
    Square(const Square &o) : n(o.n), v(o.v), r(o.n) { point(); }
    Square &operator=(const Square &o)
    {
        n = o.n;
        v = o.v;
        r.resize(static_cast<size_t>(n));
        point();
        return *this;
    }
    int size() const { return n; }
    double *operator[](int i) { return r[static_cast<size_t>(i)]; }
    const double *operator[](int i) const { return r[static_cast<size_t>(i)]; }
    double **rows() { return r.data(); }
    const double *const *rows() const { return r.data(); }
    const std::vector<double> &values() const { return v; }

private:
    void point()
    {
        for (int i = 0; i < n; i++)
            r[static_cast<size_t>(i)] = v.data() + static_cast<size_t>(i) * n;
    }
    int n;
    std::vector<double> v;
    std::vector<double *> r;
};

// LU decomposition (Crout, implicit partial pivoting) and inversion.
void ludcmp(double **a, int n, int *indx, double *d);
void lubksb(double **a, int n, int *indx, double *b);
void luinv(double **a, int n, double *det);

// A log-likelihood: parameter vector in, value out.
typedef double (*likefn)(double *h);

// True when a and b have the same bits.
bool samebits(double a, double b);

// The value of a log-likelihood at the point as it stands, when known.
struct atpoint {
    bool known = false;
    double f = 0;
};

// Forward-difference gradient and Hessian; x0 is perturbed and restored by
// subtraction (a restored coordinate may differ in its last bit).  Step per
// coordinate v: gradp v*1e-7 when |v| > 0.01, else 1e-9 (v > 0) or -1e-9;
// hessp the same times 100.
// With at, a known value at x0 is taken instead of evaluating x0 again, and
// at is left with the value at x0 as restored (unknown when restoring moved
// a coordinate by a bit).
void gradp(int np, double *g, likefn fn, double *x0, atpoint *at = nullptr);
void hessp(int np, double **h, likefn fn, double *x0, atpoint *at = nullptr);

// Outcome of a maximization; newtonx hands it back as an int.
enum newtonstatus : int { NEWTON_OK = 0, NEWTON_SINGULAR = 1, NEWTON_FAILED = 2, NEWTON_ZEROROW = 3 };
// The fatal stop's message of a failed status ("" for NEWTON_OK).
const char *newtonmessage(int status);

// Newton-Raphson maximization of f from x0 (each start value shifted by
// 1e-5): at most 100 iterations of x - H^-1 g with the numerical Hessian and
// gradient, until the sum of absolute relative changes is at most 1e-5; a
// fit that needs all 100 iterations fails.  x receives the estimates and
// vc the variance-covariance matrix; a successful run writes one line feed
// to standard output (sysprintf: a quietscreen mutes it).  Returns NEWTON_OK, NEWTON_SINGULAR (determinant
// exactly 0), NEWTON_FAILED (no convergence or no finite maximum) or
// NEWTON_ZEROROW (a Hessian with an all-zero row) and
// prints nothing on failure.
int newtonx(int np, double *x, double **vc, likefn f, double *x0);
// The same, but a failure is a fatal stop with its message.
void newton(int np, double *x, double **vc, likefn f, double *x0);
// The fatal stop for a failed newtonx status.
[[noreturn]] void newtonabort(int status);
// True when every leading principal minor of the n x n matrix m is positive.
bool posdef(double **m, int n);
