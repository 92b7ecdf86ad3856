#include "tests/xbase/xbase_oracle.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace xbaseoracle {

namespace {

const std::string kCheckTable = std::string(TKX_XBASE_ORACLE) + "/check-table";

}  // namespace

bool Available() { return std::filesystem::exists(kCheckTable); }

Verdict CheckTable(const std::string& dbf, int appended)
{
    Verdict v;
    std::string out = dbf + ".oracle.txt";
    std::string command =
        "'" + kCheckTable + "' '" + dbf + "' " + std::to_string(appended) + " > '" + out + "' 2>&1 </dev/null";
    int rc = std::system(command.c_str());
    v.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    std::ifstream in(out, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    in.close();
    std::remove(out.c_str());
    v.output = all.str();
    std::string line;
    while (std::getline(all, line))
        if (!line.empty())
            v.last = line;
    return v;
}

}  // namespace xbaseoracle
