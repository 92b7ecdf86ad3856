// The kill harness of the tests on interrupted runs (POSIX): a small
// generated practice, the console program run as a child process and killed
// with SIGKILL (as a power cut would stop it) after a seeded random delay or
// at a chosen point, and two file trees compared file by file with a
// readable list of what differs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tools/practice_patients.h"
#include "tools/practice_pictures.h"

namespace killharness {

// Every file under a folder: its path relative to the folder (as on disk)
// and its bytes. Empty when the folder is not there. Inside the bytes,
// `practice` (when given) reads <practice>/, so that the reports of runs on
// two copies of a practice compare.
using Tree = std::map<std::string, std::string>;
Tree ReadTree(const std::string& root, const std::string& practice = "");

// What differs between two trees, one line per file: a file found in one
// only, or a file whose bytes differ (sizes, first differing byte, and for
// text the first differing line of each). Empty when they are the same.
std::string TreeDiff(const Tree& expected, const Tree& actual, const std::string& expectedName = "expected",
                     const std::string& actualName = "actual");

// A sample practice: CLIENTS.DAT under TAVROW/DATAS, the pictures under
// TAVROW/Xray and TAVROW/Image, the target to be made under KX.
struct Practice {
    std::string dir;  // ends with '/'
    std::vector<SourcePatient> patients;
    std::vector<PlacedPicture> plan;
    std::string Source() const { return dir + "TAVROW/DATAS/CLIENTS.DAT"; }
    std::string Target() const { return dir + "KX/PATIENTS.TXT"; }
};

// Writes a practice into `dir` (emptied first): `ordinary` synthetic
// patients and the awkward ones, with the sample pictures (every layout,
// failing files, pictures of several pages). False with a message in `error`.
bool MakePractice(const std::string& dir, int ordinary, Practice* practice, std::string* error);

struct Child {
    pid_t pid = -1;
    std::chrono::steady_clock::time_point started;
};

// Starts `program` with `args`; its standard output and error go to the
// two files, its standard input is /dev/null. pid -1 when it cannot start.
Child Start(const std::string& program, const std::vector<std::string>& args, const std::string& out,
            const std::string& err);

struct Ending {
    bool killed = false;  // the SIGKILL ended it (it had not ended by itself)
    int exitStatus = -1;  // when it ended by itself
    std::chrono::microseconds lasted{0};
};

// Waits for the child to end by itself.
Ending Wait(Child& child);
// Kills the child `delay` after its start, unless it ended before.
Ending KillAfter(Child& child, std::chrono::microseconds delay);
// Kills the child as soon as `reached()` holds (looked at about every
// 200 microseconds), unless it ended before; at `limit` at the latest.
Ending KillWhen(Child& child, const std::function<bool()>& reached, std::chrono::seconds limit);

// The seed of a test's kills: TKX_KILL_SEED when set, else `fallback`. Tests
// print it, so that a failing series of kills can be run again.
uint64_t SeedFromEnvironment(uint64_t fallback);

// Kill delays drawn from a seed, uniformly up to a bound.
class Delays {
public:
    explicit Delays(uint64_t seed) : engine_(seed) {}
    std::chrono::microseconds Next(std::chrono::microseconds upTo);

private:
    std::mt19937_64 engine_;
};

}  // namespace killharness
