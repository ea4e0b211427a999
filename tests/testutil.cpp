#include "tests/testutil.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "shell/shell.h"

TempDir::TempDir()
{
    char buf[4096];
    if (getcwd(buf, sizeof buf))
        old = buf;
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/talvorin-test-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        throw std::runtime_error("mkdtemp failed");
    path = name.data();
    if (chdir(path.c_str()) != 0)
        throw std::runtime_error("chdir failed");
}

TempDir::~TempDir()
{
    if (!old.empty() && chdir(old.c_str()) != 0)
        return;
    std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0)
        return;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string srcpath(const std::string &rel) { return std::string(TALVORIN_SOURCE_DIR) + "/" + rel; }

Scripted::Scripted(const std::string &script) : sc(script) { setconsole(&sc); }
Scripted::~Scripted() { setconsole(nullptr); }

Session runsession(const std::string &script, const std::vector<std::string> &args)
{
    Session s;
    Scripted sc(script);
    std::vector<std::string> words{"talvorin"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    try {
        s.status = talvorin(static_cast<int>(words.size()), argv.data());
    } catch (const ScriptExit &e) {
        s.status = e.status;
    }
    s.transcript = sc.sc.transcript;
    s.rest = sc.sc.input;
    s.report = slurp("talvorin.out");
    return s;
}
