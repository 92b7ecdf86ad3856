#include "tests/xbase/python_dbf.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pydbf {

namespace {

std::string FromHex(const std::string& hex)
{
    if (hex == "-")
        return std::string();
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace

bool Read(const std::string& path, Table* table, std::string* error)
{
    std::string out = path + ".pydbf.txt";
    std::string command = "/usr/bin/python3 '" TKX_DBF_DUMP_SCRIPT "' '" + path + "' > '" + out + "' 2>&1";
    int rc = std::system(command.c_str());
    std::ifstream in(out);
    std::stringstream all;
    all << in.rdbuf();
    in.close();
    std::remove(out.c_str());
    if (rc != 0) {
        *error = all.str();
        return false;
    }
    *table = Table{};
    std::string line;
    while (std::getline(all, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "version") {
            words >> table->version >> table->typeName;
        } else if (kind == "codepage") {
            words >> table->codepage;
        } else if (kind == "field") {
            Field f;
            std::string type;
            words >> f.name >> type >> f.length >> f.decimals;
            f.type = type.empty() ? '?' : type[0];
            table->fields.push_back(f);
        } else if (kind == "record") {
            Record r;
            int deleted = 0;
            words >> deleted;
            r.deleted = deleted != 0;
            std::string value;
            for (size_t i = 0; i < table->fields.size() && (words >> value); ++i)
                r.values.push_back(table->fields[i].type == 'D' && value != "-" ? value : FromHex(value));
            table->records.push_back(r);
        }
    }
    return true;
}

}  // namespace pydbf
