// The plots' SVG read back by a reader of the tests' own: each path's class
// and the points it passes through, each text's class, words and place.
#pragma once

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace svgread {

struct Point {
    double x, y;
};
struct Path {
    std::string cls;
    std::vector<Point> pts;   // the end point of every move, line and arc
    bool arcs = false;        // drawn with arcs (a circle)
    bool filled = false;
};
struct Text {
    std::string cls, text;
    double x = 0, y = 0;
};
struct Svg {
    double width = 0, height = 0;
    std::string family;   // the font family of the texts' group
    std::vector<Path> paths;
    std::vector<Text> texts;
    // The paths of class cls (every one when cls is "").
    std::vector<const Path *> of(const std::string &cls) const
    {
        std::vector<const Path *> out;
        for (const Path &p : paths)
            if (cls.empty() || p.cls == cls)
                out.push_back(&p);
        return out;
    }
};

inline std::string attr(const std::string &tag, const std::string &name)
{
    std::smatch m;
    std::regex re("(?:^|\\s)" + name + "=\"([^\"]*)\"");
    return std::regex_search(tag, m, re) ? m[1].str() : "";
}

inline std::string unescape(std::string s)
{
    const char *from[] = {"&lt;", "&gt;", "&quot;", "&amp;"}, *to[] = {"<", ">", "\"", "&"};
    for (int i = 0; i < 4; i++)
        for (size_t at; (at = s.find(from[i])) != std::string::npos;)
            s.replace(at, std::string(from[i]).size(), to[i]);
    return s;
}

inline Svg read(const std::string &doc)
{
    Svg s;
    std::smatch m;
    if (std::regex_search(doc, m, std::regex("<svg ([^>]*)>"))) {
        s.width = std::atof(attr(m[1].str(), "width").c_str());
        s.height = std::atof(attr(m[1].str(), "height").c_str());
    }
    if (std::regex_search(doc, m, std::regex("<g ([^>]*)>")))
        s.family = attr(m[1].str(), "font-family");
    std::regex path("<path ([^>]*)/>"), text("<text ([^>]*)>([^<]*)</text>");
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), path); it != std::sregex_iterator(); ++it) {
        std::string tag = (*it)[1].str();
        Path p;
        p.cls = attr(tag, "class");
        p.filled = attr(tag, "fill") != "none";
        std::string d = attr(tag, "d");
        const char *c = d.c_str();
        char op = 0;
        while (*c) {
            if (*c == ' ') { ++c; continue; }
            if (std::isalpha(static_cast<unsigned char>(*c))) {
                op = *c++;
                if (op == 'Z') op = 0;
                continue;
            }
            char *end;
            std::vector<double> v;
            int need = op == 'A' ? 7 : 2;
            for (int i = 0; i < need; i++) {
                v.push_back(std::strtod(c, &end));
                c = end;
                while (*c == ' ') ++c;
            }
            p.arcs = p.arcs || op == 'A';
            p.pts.push_back({v[need - 2], v[need - 1]});
        }
        s.paths.push_back(p);
    }
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), text); it != std::sregex_iterator(); ++it) {
        std::string tag = (*it)[1].str();
        Text t;
        t.cls = attr(tag, "class");
        t.text = unescape((*it)[2].str());
        t.x = std::atof(attr(tag, "x").c_str());
        t.y = std::atof(attr(tag, "y").c_str());
        s.texts.push_back(t);
    }
    return s;
}

// The height of polyline p at x, by linear interpolation; NaN where it does not pass.
inline double at(const Path &p, double x)
{
    for (size_t i = 1; i < p.pts.size(); i++) {
        Point a = p.pts[i - 1], b = p.pts[i];
        if ((a.x <= x && x <= b.x) || (b.x <= x && x <= a.x))
            return a.x == b.x ? a.y : a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
    }
    return NAN;
}

} // namespace svgread
