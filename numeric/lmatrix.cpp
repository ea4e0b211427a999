// Vector and matrix allocation.  Every row of a matrix is its own block.
#include <atomic>
#include <cstdlib>

#include "console/console.h"
#include "numeric/numeric.h"

namespace {

std::atomic<bool> throwing(false);

// Only memory that ran out is thrown; a request for no elements is a
// fault of the program and ends it.
[[noreturn]] void failure(int n, const char *msg)
{
    if (throwing && n >= 1)
        throw allocfailure(msg);
    fatal(msg);
}

template <typename T>
T *vec(int nr, const char *msg)
{
    T *v = nr < 1 ? nullptr : static_cast<T *>(std::malloc(sizeof(T) * static_cast<size_t>(nr)));
    if (!v)
        failure(nr, msg);
    return v;
}

// nr must be the row count used at allocation, as the matrix does not store it.
template <typename T>
void freemat(T **m, int nr)
{
    // The rows go before the pointer array, because their addresses are read from it.
    for (int i = nr - 1; i >= 0; i--)
        std::free(m[i]);
    std::free(m);
}

template <typename T>
T **mat(int nr, int nc, const char *msg1, const char *msg2)
{
    T **m = nr < 1 ? nullptr : static_cast<T **>(std::malloc(sizeof(T *) * static_cast<size_t>(nr)));
    if (!m)
        failure(nr, msg1);
    for (int i = 0; i < nr; i++) {
        m[i] = nc < 1 ? nullptr : static_cast<T *>(std::malloc(sizeof(T) * static_cast<size_t>(nc)));
        if (!m[i]) {
            // The program goes on when the failure is thrown: nothing kept.
            if (throwing && nc >= 1)
                freemat(m, i);
            failure(nc, msg2);
        }
    }
    return m;
}

} // namespace

void allocthrows(bool on) { throwing = on; }

int *ivector(int nr) { return vec<int>(nr, "\n allocation failure in ivector()\n"); }
long *lvector(int nr) { return vec<long>(nr, "\n allocation failure in lvector()\n"); }
// The float vector's message names dvector, as it always has.
float *vector(int nr) { return vec<float>(nr, "\n allocation failure in dvector()\n"); }
double *dvector(int nr) { return vec<double>(nr, "\n allocation failure in dvector()\n"); }

int **imatrix(int nr, int nc)
{
    return mat<int>(nr, nc, "\n allocation failure 1 in imatrix()\n", "\n allocation failure 2 in imatrix()\n");
}
long **lmatrix(int nr, int nc)
{
    return mat<long>(nr, nc, "\n allocation failure 1 in lmatrix()\n", "\n allocation failure 2 in lmatrix()\n");
}
float **matrix(int nr, int nc)
{
    return mat<float>(nr, nc, "\n allocation failure 1 in matrix()\n", "\n allocation failure 2 in matrix()\n");
}
double **dmatrix(int nr, int nc)
{
    return mat<double>(nr, nc, "\n allocation failure 1 in dmatrix()\n", "\n allocation failure 2 in dmatrix()\n");
}

void free_ivector(int *v) { std::free(v); }
void free_lvector(long *v) { std::free(v); }
void free_vector(float *v) { std::free(v); }
void free_dvector(double *v) { std::free(v); }
void free_imatrix(int **m, int nr) { freemat(m, nr); }
void free_lmatrix(long **m, int nr) { freemat(m, nr); }
void free_matrix(float **m, int nr) { freemat(m, nr); }
void free_dmatrix(double **m, int nr) { freemat(m, nr); }
