// make_practice: writes a sample source practice for trying the transfer.
//   make_practice --out <dir> [--patients N] [--tricky] [--bad-number] [--patient-count N]
//                 [--no-pictures] [--bench-xray N] [--bench-image N]
//                 [--bench-storage lzw|default|packbits|zip] [--seed-sized]
// gives <dir>/TAVROW/DATAS/CLIENTS.DAT and the patients' pictures under
// <dir>/TAVROW/Xray and <dir>/TAVROW/Image.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/practice_jpeg.h"
#include "tools/practice_patients.h"
#include "tools/practice_pictures.h"

namespace {

const char kUsage[] =
    "usage: make_practice --out <dir> [--patients N] [--tricky] [--bad-number] [--patient-count N]\n"
    "  --patients N       ordinary patient slots (default 40, at most 65535 in all)\n"
    "  --tricky           add the awkward patients (blank names, extreme numbers, cut fields...)\n"
    "  --bad-number       end with a patient number of 8 characters, which stops the transfer\n"
    "  --patient-count N  header patient count (default: the number of patients in use)\n"
    "  --no-pictures      no picture files\n"
    "  --bench-xray N     N realistic radiographs instead of the sample pictures\n"
    "  --bench-image N    N realistic colour pictures instead of the sample pictures\n"
    "  --bench-storage S  storage of the realistic pictures: lzw (default), or libtiff's\n"
    "                     default strips uncompressed (default), with packbits, or zip\n"
    "                     (Deflate with Predictor 2)\n"
    "  --seed-sized       every sample picture made small enough to seed a fuzz target\n"
    "                     (its layout kept, its sides divided alike)\n";

struct Options {
    std::string out;
    int patients = 40;
    bool tricky = false;
    bool badNumber = false;
    int patientCount = -1;
    bool pictures = true;
    int benchXray = 0;
    int benchImage = 0;
    PictureStorage benchStorage = PictureStorage::Lzw;
    bool seedSized = false;
};

// Uncompressed bytes a picture of fuzz seed size holds at most: room for its
// layout (strips, texts) within the fuzz targets' 64 KiB inputs.
constexpr int64_t kSeedPictureBytes = 16384;

// Divides both sides alike until the picture's raw pixels fit in a seed.
void SeedSized(PictureSpec* s)
{
    const int64_t pixelBytes = s->pixels == PicturePixels::Rgb24 ? 3 : s->pixels == PicturePixels::Gray16 ? 2 : 1;
    while (int64_t{s->width} * s->height * pixelBytes > kSeedPictureBytes) {
        s->width = std::max(1, s->width / 2);
        s->height = std::max(1, s->height / 2);
    }
}

bool ParseStorage(const std::string& text, PictureStorage* storage)
{
    const struct {
        const char* name;
        PictureStorage storage;
    } names[] = {{"lzw", PictureStorage::Lzw},
                 {"default", PictureStorage::None},
                 {"packbits", PictureStorage::PackBits},
                 {"zip", PictureStorage::DeflatePredictor}};
    for (const auto& n : names)
        if (text == n.name) {
            *storage = n.storage;
            return true;
        }
    return false;
}

bool ParseCount(const char* text, int* value)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > 65535)
        return false;
    *value = static_cast<int>(v);
    return true;
}

bool Parse(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "--out" && hasValue)
            o->out = argv[++i];
        else if (a == "--patients" && hasValue) {
            if (!ParseCount(argv[++i], &o->patients))
                return false;
        } else if (a == "--patient-count" && hasValue) {
            if (!ParseCount(argv[++i], &o->patientCount))
                return false;
        } else if (a == "--bench-xray" && hasValue) {
            if (!ParseCount(argv[++i], &o->benchXray))
                return false;
        } else if (a == "--bench-image" && hasValue) {
            if (!ParseCount(argv[++i], &o->benchImage))
                return false;
        } else if (a == "--bench-storage" && hasValue) {
            if (!ParseStorage(argv[++i], &o->benchStorage))
                return false;
        } else if (a == "--no-pictures")
            o->pictures = false;
        else if (a == "--seed-sized")
            o->seedSized = true;
        else if (a == "--tricky")
            o->tricky = true;
        else if (a == "--bad-number")
            o->badNumber = true;
        else
            return false;
    }
    return !o->out.empty();
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!Parse(argc, argv, &o)) {
        std::fputs(kUsage, stderr);
        return 64;
    }
    std::string root = o.out + "/TAVROW";
    std::error_code ec;
    for (const char* sub : {"/DATAS", "/Xray", "/Image"})
        std::filesystem::create_directories(root + sub, ec);
    std::string path = root + "/DATAS/CLIENTS.DAT";

    ClientsDatWriter writer;
    if (!writer.Open(path)) {
        std::fprintf(stderr, "make_practice: cannot create %s\n", path.c_str());
        return 1;
    }
    bool ok = true;
    std::vector<SourcePatient> ordinary, others;
    for (int i = 0; ok && i < o.patients; ++i) {
        ordinary.push_back(SyntheticPatient(i));
        ok = writer.Add(ordinary.back());
    }
    if (o.tricky)
        for (const SourcePatient& p : TrickyPatients()) {
            others.push_back(p);
            ok = ok && writer.Add(p);
        }
    if (o.badNumber) {
        SourcePatient p = SyntheticPatient(0);
        p.number = 12345678;
        others.push_back(p);
        ok = ok && writer.Add(p);
    }
    if (!ok) {
        std::fprintf(stderr, "make_practice: more than %d blocks, or a write error\n", kMaxSourceBlocks);
        return 1;
    }
    int blocks = writer.Blocks();
    int inUse = writer.InUse();
    if (!writer.Close(o.patientCount)) {
        std::fprintf(stderr, "make_practice: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("%s: %d patients in %d blocks\n", path.c_str(), inUse, blocks);

    if (o.pictures) {
        PictureOptions options;
        options.samples = o.benchXray == 0 && o.benchImage == 0;
        options.benchXray = o.benchXray;
        options.benchImage = o.benchImage;
        options.benchStorage = o.benchStorage;
        std::vector<PlacedPicture> plan = PlanPictures(ordinary, others, options);
        if (o.seedSized)
            for (PlacedPicture& p : plan)
                SeedSized(&p.def);
        std::string error;
        if (!WritePictures(root, plan, &error) || (options.samples && !WriteJpegPictures(root, PlanJpegPictures(ordinary), &error))) {
            std::fprintf(stderr, "make_practice: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s: %zu pictures\n", root.c_str(), plan.size());
    }
    return 0;
}
