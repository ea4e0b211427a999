// A layout drawn with cairo, as PNG and PDF; the files of a plot.
#include "plot/plot.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <new>
#include <unistd.h>

namespace {

const double pi = 3.14159265358979323846;

void setcolour(cairo_t *cr, unsigned c)
{
    cairo_set_source_rgb(cr, ((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0, (c & 0xff) / 255.0);
}

// The text placed by its ink: halign and valign of its extents at (x, y).
void text(cairo_t *cr, double x, double y, const std::string &s, double halign, double valign)
{
    cairo_text_extents_t te;
    cairo_text_extents(cr, s.c_str(), &te);
    cairo_move_to(cr, x - te.x_bearing - halign * te.width, y - te.y_bearing - valign * te.height);
    cairo_show_text(cr, s.c_str());
}

// The layout on cr, its units scaled by scale; cr let go.  The drawing's
// status: cairo stops drawing at its first error (a text that is not
// UTF-8) and says so only here.
cairo_status_t replay(cairo_t *cr, const PlotLayout &l, double scale)
{
    cairo_scale(cr, scale, scale);
    cairo_select_font_face(cr, plotfontfamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    for (const PlotShape &s : l.shapes) {
        setcolour(cr, s.colour);
        if (s.kind == PlotShape::TEXT) {
            cairo_set_font_size(cr, s.size);
            cairo_save(cr);
            cairo_translate(cr, s.x, s.y);
            cairo_rotate(cr, s.angle * pi / 180);
            text(cr, 0, 0, s.text, s.halign, s.valign);
            cairo_restore(cr);
            continue;
        }
        for (const PlotShape::Op &p : s.ops) {
            switch (p.op) {
            case 'M': cairo_move_to(cr, p.x, p.y); break;
            case 'L': cairo_line_to(cr, p.x, p.y); break;
            case 'Z': cairo_close_path(cr); break;
            case 'O':
                cairo_new_sub_path(cr);
                cairo_arc(cr, p.x, p.y, p.r, 0, 2 * pi);
                break;
            }
        }
        if (s.width > 0) {
            cairo_set_line_width(cr, s.width);
            cairo_set_dash(cr, s.dash.empty() ? nullptr : s.dash.data(), static_cast<int>(s.dash.size()), 0);
            cairo_stroke(cr);
        } else {
            cairo_fill(cr);
        }
    }
    cairo_status_t st = cairo_status(cr);
    cairo_destroy(cr);
    return st;
}

bool fail(std::string *err, const std::string &path, cairo_status_t st, int errnum)
{
    if (st == CAIRO_STATUS_NO_MEMORY) throw std::bad_alloc();
    if (err) *err = "cannot write " + path + ": " + (errnum ? std::strerror(errnum) : cairo_status_to_string(st));
    return false;
}

// Output to a descriptor; the first failed write is kept.
struct Sink {
    int fd;
    int err = 0;
};

bool writeall(Sink &k, const char *data, size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(k.fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            k.err = n < 0 ? errno : EIO;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

cairo_status_t sinkwrite(void *closure, const unsigned char *data, unsigned int length)
{
    return writeall(*static_cast<Sink *>(closure), reinterpret_cast<const char *>(data), length)
               ? CAIRO_STATUS_SUCCESS
               : CAIRO_STATUS_WRITE_ERROR;
}

// The layout written to the descriptors (-1 skips one): the SVG of our own,
// the PNG at its dpi, the PDF at its size in points.
bool render(const PlotLayout &l, int svgfd, int pngfd, int pdffd, std::string *err, const std::string &svgname,
            const std::string &pngname, const std::string &pdfname)
{
    if (svgfd >= 0) {
        if (!plottextsvalid(l)) return fail(err, svgname, CAIRO_STATUS_INVALID_STRING, 0);
        std::string svg = layoutsvg(l);
        Sink k{svgfd};
        if (!writeall(k, svg.data(), svg.size())) return fail(err, svgname, CAIRO_STATUS_WRITE_ERROR, k.err);
    }
    if (pngfd >= 0) {
        double scale = l.dpi / 96;
        int w = static_cast<int>(std::lround(l.width * scale)), h = static_cast<int>(std::lround(l.height * scale));
        cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_status_t drawn = replay(cairo_create(s), l, scale);
        if (drawn != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            return fail(err, pngname, drawn, 0);
        }
        Sink k{pngfd};
        cairo_status_t st = cairo_surface_status(s);
        if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_write_to_png_stream(s, sinkwrite, &k);
        cairo_surface_destroy(s);
        if (st != CAIRO_STATUS_SUCCESS) return fail(err, pngname, st, k.err);
    }
    if (pdffd >= 0) {
        Sink k{pdffd};
        double scale = 72.0 / 96;
        cairo_surface_t *s = cairo_pdf_surface_create_for_stream(sinkwrite, &k, l.width * scale, l.height * scale);
        cairo_status_t drawn = replay(cairo_create(s), l, scale);
        cairo_surface_finish(s);
        cairo_status_t st = cairo_surface_status(s);
        cairo_surface_destroy(s);
        if (drawn != CAIRO_STATUS_SUCCESS) return fail(err, pdfname, drawn, 0);
        if (st != CAIRO_STATUS_SUCCESS) return fail(err, pdfname, st, k.err);
    }
    return true;
}

// The same to files by name (an empty one skipped), created or replaced.
bool renderfiles(const PlotLayout &l, const std::string &svgpath, const std::string &pngpath,
                 const std::string &pdfpath, std::string *err)
{
    const std::string *paths[3] = {&svgpath, &pngpath, &pdfpath};
    int fds[3] = {-1, -1, -1};
    bool ok = true;
    for (int i = 0; i < 3 && ok; i++) {
        if (paths[i]->empty()) continue;
        fds[i] = ::open(paths[i]->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fds[i] < 0) {
            if (err) *err = "cannot write " + *paths[i] + ": " + std::strerror(errno);
            ok = false;
        }
    }
    ok = ok && render(l, fds[0], fds[1], fds[2], err, svgpath, pngpath, pdfpath);
    for (int i = 0; i < 3; i++)
        if (fds[i] >= 0 && ::close(fds[i]) != 0 && ok) {
            if (err) *err = "cannot write " + *paths[i] + ": " + std::strerror(errno);
            ok = false;
        }
    return ok;
}

}  // namespace

bool probitplotfd(const PlotSpec &ps, int svgfd, int pngfd, std::string *err, const std::string &svgname,
                  const std::string &pngname, int pdffd, const std::string &pdfname)
{
    return render(plotlayout(ps), svgfd, pngfd, pdffd, err, svgname, pngname, pdfname);
}

bool powerplotfd(const PowerSpec &ps, int svgfd, int pngfd, std::string *err, const std::string &svgname,
                 const std::string &pngname, int pdffd, const std::string &pdfname)
{
    return render(powerlayout(ps), svgfd, pngfd, pdffd, err, svgname, pngname, pdfname);
}

bool probitplot(const PlotSpec &ps, const std::string &svgpath, const std::string &pngpath, std::string *err,
                const std::string &pdfpath)
{
    return renderfiles(plotlayout(ps), svgpath, pngpath, pdfpath, err);
}

bool powerplot(const PowerSpec &ps, const std::string &svgpath, const std::string &pngpath, std::string *err,
               const std::string &pdfpath)
{
    return renderfiles(powerlayout(ps), svgpath, pngpath, pdfpath, err);
}

void plotrelease()
{
    cairo_debug_reset_static_data();
    FcFini();
}

// The entry points of the plot module, which the program loads only when
// it is asked for a PNG or a PDF (cairo and its libraries cost a session's
// start): the PNG's and the PDF's descriptors, -1 for none.
namespace {

template <class Drawing, class Draw>
PlotStatus moduleentry(Draw drawfd, const Drawing *ps, int pngfd, int pdffd, const char *pngname,
                       const char *pdfname, char *err, size_t errlen)
{
    try {
        std::string why;
        bool ok = drawfd(*ps, -1, pngfd, &why, "", pngname, pdffd, pdfname);
        if (!ok && err && errlen > 0)
            std::snprintf(err, errlen, "%s", why.c_str());
        return ok ? PLOT_WRITTEN : PLOT_FAILED;
    } catch (const std::bad_alloc &) {
        return PLOT_NOMEMORY;
    }
}

}  // namespace

extern "C" int talvorin_probitplot(const PlotSpec *ps, int pngfd, int pdffd, const char *pngname,
                                   const char *pdfname, char *err, size_t errlen)
{
    return moduleentry(probitplotfd, ps, pngfd, pdffd, pngname, pdfname, err, errlen);
}

extern "C" int talvorin_powerplot(const PowerSpec *ps, int pngfd, int pdffd, const char *pngname,
                                  const char *pdfname, char *err, size_t errlen)
{
    return moduleentry(powerplotfd, ps, pngfd, pdffd, pngname, pdfname, err, errlen);
}

extern "C" int talvorin_plotinterface() { return plotinterface; }

extern "C" void talvorin_plotrelease()
{
    plotrelease();
}
