// An independent xBase engine's view of a table (check-table from the shared
// xbase-oracle folder beside the checkout): it reads the table, its memo and
// its compound index, walks every tag, rebuilds the tags itself and compares,
// then works on a copy as an application would and reads it again.
#pragma once

#include <string>

namespace xbaseoracle {

// False when the engine is not beside this checkout (a clone made elsewhere).
bool Available();

struct Verdict {
    int status = -1;     // check-table's exit status
    std::string output;  // everything it printed
    std::string last;    // its last line: "xbase: OK" or "xbase: FAILED (...)"
};

// Runs check-table on the table at `dbf`, letting the engine append
// `appended` records to its copy.
Verdict CheckTable(const std::string& dbf, int appended = 200);

}  // namespace xbaseoracle
