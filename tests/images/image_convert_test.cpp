// One picture file through ConvertXrayFile / ConvertImageFile: the extension
// test, the run-report lines, the layouts each variant refuses, and when the
// source is deleted. The pixels of the targets are checked against libtiff
// in the libtiff and end-to-end tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "images/image_convert.h"
#include "tests/images/image_test_support.h"
#include "tiff/tiff_reader.h"

namespace {

using imagetest::Put;
using imagetest::Report;
using tifftest::ReadBytes;
constexpr char kSep = platform::kPathSep;

std::string Join(std::initializer_list<std::string> parts)
{
    std::string path;
    for (const std::string& p : parts)
        path += (path.empty() ? "" : std::string(1, kSep)) + p;
    return path;
}

TEST(ExtensionTest, JudgesTheFileByTheExtensionOfItsOwnName)
{
    struct Case {
        std::string path;
        const char* extension;
        bool tif;
    } cases[] = {
        {Join({"Xray", "123", "a.tif"}), ".tif", true},
        {Join({"Xray", "123", "A.TIF"}), ".TIF", true},
        {Join({"Xray", "123", "a.b.Tif"}), ".Tif", true},
        {Join({"Xray", "123", "x.tiff"}), ".tiff", true},  // found by "*.tif" through its short name
        {Join({"Xray", "123", "X.TIFF"}), ".TIFF", true},
        {Join({"Xray", "123", "x.tiffs"}), ".tiffs", false},
        {Join({"scans.tif", "a.tif"}), ".tif", true},       // folder names do not count
        {Join({"scans.TIF", "a.tif"}), ".tif", true},
        {Join({"x.tif.d", "a.tif"}), ".tif", true},
        {Join({"scans.tif", "a.txt"}), ".txt", false},
        {Join({"Xray", "copie.tif.tif"}), ".tif", true},
        {Join({"dir.tif", "a"}), "", false},                // no extension
        {".tif", ".tif", true},
        {Join({"Xray", "a.tif "}), ".tif ", false},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(PathExtension(c.path.c_str()), c.extension) << c.path;
        EXPECT_EQ(HasTifExtension(c.path.c_str()), c.tif) << c.path;
    }
}

TEST(ReportImageStatusTest, WritesTheLineOfEachStatusAndStopsOnlyOnWriteErrors)
{
    struct Case {
        ImageStatus status;
        std::string line;
        bool goOn;
    } cases[] = {
        {0, "", true},
        {-1, "P : Impossible d'ouvrir le fichier\r\n", true},
        {-2, "P : Erreur en lecture\r\n", true},
        {-3, "P : Erreur en \xE9" "criture\r\n", false},
        {-4, "P : Format d'image inconnu\r\n", true},
        {-5, "P : Erreur d'allocation de m\xE9moire\r\n", true},
        {-6, "P : Pas d'image dans le fichier\r\n", true},
        {-7, "P : Probl\xE8me lors de la d\xE9" "compression LZW\r\n", true},
        {-8, "P : Image endommag\xE9" "e\r\n", true},
        {-10, "", true},
        {-108, "P : Erreur non r\xE9" "f\xE9renc\xE9" "e n\xB0-108\r\n", true},
    };
    const std::string dir = ScratchDir("report_status");
    for (const Case& c : cases) {
        Report report(dir);
        EXPECT_EQ(ReportImageStatus(report.run.Report, c.status, "P"), c.goOn) << c.status;
        EXPECT_EQ(report.Text(), c.line) << c.status;
    }
}

class ConvertTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = ScratchDir(std::string("convert_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        source_ = Join({dir_ + "Xray", "12", "P.tif"});
        target_ = Join({dir_ + "K.ZKR", "K0000012", "RP.tif"});
        std::filesystem::create_directories(std::filesystem::path(target_).parent_path());
    }
    std::string dir_, source_, target_;
};

TEST_F(ConvertTest, SourceIsDeletedOnlyOnceTheTargetIsWrittenAndClosed)
{
    for (bool radiograph : {true, false}) {
        Put(source_, radiograph ? imagetest::Gray8(200, 100) : imagetest::Rgb24(90, 60));
        Report report(dir_);
        imagetest::RecordingBackend backend;
        const int result = radiograph ? ConvertXrayFile(report.run, source_.c_str(), target_.c_str())
                                      : ConvertImageFile(report.run, source_.c_str(), target_.c_str());
        EXPECT_EQ(result, kConvertDone);
        EXPECT_FALSE(FileExists(source_));
        EXPECT_TRUE(FileExists(target_));
        EXPECT_EQ(report.Text(), "");
        // Read (the source stays open for its further pages), written, read
        // back whole, and only then the source goes.
        const std::vector<std::string> expected = {"open " + source_,  "open " + target_,   "close " + target_,
                                                   "open " + target_,  "close " + target_,  "close " + source_,
                                                   "remove " + source_};
        EXPECT_EQ(backend.log, expected) << (radiograph ? "radiograph" : "colour");
    }
}

// Serves the target's bytes altered when it is read back: by default one
// byte of every large read (strip data, not the header) comes back flipped;
// given an offset, the byte at that place in the file, whenever a read
// covers it.
class CorruptingBackend : public platform::ForwardingBackend {
public:
    static constexpr uint64_t kEveryLargeRead = UINT64_MAX;
    explicit CorruptingBackend(std::string target, uint64_t offset = kEveryLargeRead)
        : ForwardingBackend(platform::SystemBackend()), target_(std::move(target)), offset_(offset)
    {
        platform::SetBackend(this);
    }
    ~CorruptingBackend() override { platform::SetBackend(nullptr); }

    platform::FileHandle Open(const char* path, platform::OpenMode mode) override
    {
        platform::FileHandle h = inner_.Open(path, mode);
        if (target_ == path && mode == platform::OpenMode::ReadExisting) {
            readBack_ = h;
            position_ = 0;
        }
        return h;
    }
    uint32_t Seek(platform::FileHandle h, uint32_t position) override
    {
        const uint32_t at = inner_.Seek(h, position);
        if (h == readBack_)
            position_ = at;
        return at;
    }
    bool Read(platform::FileHandle h, void* buffer, uint32_t count, uint32_t* done) override
    {
        const bool ok = inner_.Read(h, buffer, count, done);
        if (!ok || h != readBack_)
            return ok;
        auto* bytes = static_cast<uint8_t*>(buffer);
        if (offset_ == kEveryLargeRead && *done >= 1024) {
            bytes[*done / 2] ^= 0x40;
            ++corrupted;
        } else if (offset_ != kEveryLargeRead && offset_ >= position_ && offset_ < position_ + *done) {
            bytes[offset_ - position_] ^= 0x40;
            ++corrupted;
        }
        position_ += *done;
        return ok;
    }
    bool Close(platform::FileHandle h) override
    {
        if (h == readBack_)
            readBack_ = platform::kInvalidHandle;
        return inner_.Close(h);
    }

    int corrupted = 0;

private:
    std::string target_;
    uint64_t offset_;
    platform::FileHandle readBack_ = platform::kInvalidHandle;
    uint64_t position_ = 0;
};

TEST_F(ConvertTest, TargetThatReadsBackOtherwiseIsAWriteErrorAndKeepsTheSource)
{
    // An uncompressed radiograph target, and an LZW colour one.
    for (bool radiograph : {true, false}) {
        const std::vector<uint8_t> bytes = radiograph ? imagetest::Gray8(200, 100) : imagetest::Rgb24(90, 60);
        Put(source_, bytes);
        Report report(dir_);
        CorruptingBackend backend(target_);
        const int result = radiograph ? ConvertXrayFile(report.run, source_.c_str(), target_.c_str())
                                      : ConvertImageFile(report.run, source_.c_str(), target_.c_str());
        EXPECT_GT(backend.corrupted, 0);
        EXPECT_EQ(result, kConvertStop);
        EXPECT_EQ(ReadBytes(source_), bytes) << "the source stays as it was";
        EXPECT_EQ(report.Text(), target_ + " : Erreur en \xE9" "criture\r\n");
    }
}

// The read-back compares the full image's rows (here by their differences,
// the image having Predictor 2), the reduced image's rows and each image's
// header block with what was written.
TEST_F(ConvertTest, TargetWhoseReducedImageOrHeaderBlockReadsBackOtherwiseKeepsTheSource)
{
    // 300 x 300 has factor 3: an LZW full image, then a 100 x 100
    // uncompressed reduced image whose strips end the file.
    const std::vector<uint8_t> bytes = imagetest::Gray8(300, 300);
    Put(source_, bytes);
    std::vector<uint8_t> written;
    uint32_t firstStrip = 0;
    {
        RunOptions rehearsal;
        rehearsal.keepSources = true;
        Report report(dir_, rehearsal);
        ASSERT_EQ(ConvertXrayFile(report.run, source_.c_str(), target_.c_str()), kConvertDone);
        written = ReadBytes(target_);
        // The full image's first strip: a table of offsets holds where it starts.
        TiffFile* raw = nullptr;
        ASSERT_EQ(TiffOpenRead(target_.c_str(), &raw), kImageOk);
        TiffFileOwner file(raw);
        const TiffEntry* offsets = TiffFindEntry(file->directories[0], kTagStripOffsets);
        ASSERT_TRUE(offsets && offsets->count > 1);
        firstStrip = LoadLe32(written.data() + offsets->value);
        ASSERT_LT(firstStrip + 2, written.size());
        ASSERT_EQ(written[firstStrip], 0x80) << "a strip opens with a Clear code";
        std::filesystem::remove(target_);
    }
    // Each image's block: the marker 0x5406, then the source's date as digits.
    std::vector<size_t> blocks;
    for (size_t i = 0; i + 10 <= written.size(); ++i)
        if (written[i] == 0x06 && written[i + 1] == 0x54 &&
            std::all_of(written.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                        written.begin() + static_cast<std::ptrdiff_t>(i) + 10, [](uint8_t c) { return c >= '0' && c <= '9'; }))
            blocks.push_back(i);
    ASSERT_EQ(blocks.size(), 2u);
    const struct {
        const char* what;
        uint64_t offset;
    } cases[] = {
        // Bit 0x40 of its third byte is the last bit of the code after the
        // first Clear: a literal, so the strip still decodes, one byte off.
        {"the full image's first byte", firstStrip + 2},
        {"the reduced image's last pixel", written.size() - 1},
        {"the full image's header block", blocks[0] + 200},
        {"the reduced image's header block", blocks[1] + 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Report report(dir_);
        CorruptingBackend backend(target_, c.offset);
        EXPECT_EQ(ConvertXrayFile(report.run, source_.c_str(), target_.c_str()), kConvertStop);
        EXPECT_GT(backend.corrupted, 0);
        EXPECT_EQ(ReadBytes(source_), bytes) << "the source stays as it was";
        EXPECT_EQ(report.Text(), target_ + " : Erreur en \xE9" "criture\r\n");
    }
}

TEST_F(ConvertTest, KeepSourcesConvertsAndVerifiesButDeletesNothing)
{
    const std::vector<uint8_t> bytes = imagetest::Gray8(200, 100);
    Put(source_, bytes);
    RunOptions rehearsal;
    rehearsal.keepSources = true;
    Report report(dir_, rehearsal);
    const int result = ConvertXrayFile(report.run, source_.c_str(), target_.c_str());
    EXPECT_EQ(result, kConvertDone);
    EXPECT_EQ(ReadBytes(source_), bytes);
    EXPECT_TRUE(FileExists(target_));
}

// A source without write permission (on Windows, the read-only attribute)
// is handed over like any other, as "del /f" would delete it.
TEST_F(ConvertTest, ReadOnlySourceIsDeletedLikeAnyOther)
{
    namespace fs = std::filesystem;
    for (bool radiograph : {true, false}) {
        Put(source_, radiograph ? imagetest::Gray8(200, 100) : imagetest::Rgb24(90, 60));
        fs::permissions(source_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                        fs::perm_options::replace);
        ASSERT_EQ(fs::status(source_).permissions() & fs::perms::owner_write, fs::perms::none);
        Report report(dir_);
        const int result = radiograph ? ConvertXrayFile(report.run, source_.c_str(), target_.c_str())
                                      : ConvertImageFile(report.run, source_.c_str(), target_.c_str());
        EXPECT_EQ(result, kConvertDone);
        EXPECT_FALSE(FileExists(source_));
        EXPECT_TRUE(FileExists(target_));
        EXPECT_EQ(report.run.SourcesLeft, 0);
        EXPECT_EQ(report.Text(), "");
        if (FileExists(source_))  // so that the next run can clear the scratch folder
            fs::permissions(source_, fs::perms::owner_write, fs::perm_options::add);
    }
}

// Deletions refused by the system: the picture is converted (its target is
// safe), its source stays, named in the report, and counted.
class UndeletableBackend : public platform::ForwardingBackend {
public:
    explicit UndeletableBackend(std::string path) : ForwardingBackend(platform::SystemBackend()), path_(std::move(path))
    {
        platform::SetBackend(this);
    }
    ~UndeletableBackend() override { platform::SetBackend(nullptr); }
    bool Remove(const char* path) override { return path != path_ && inner_.Remove(path); }

private:
    std::string path_;
};

TEST_F(ConvertTest, SourceThatCannotBeDeletedStaysNamedAndTheTargetCounts)
{
    const std::vector<uint8_t> bytes = imagetest::Gray8(200, 100);
    Put(source_, bytes);
    Report report(dir_);
    {
        UndeletableBackend backend(source_);
        EXPECT_EQ(ConvertXrayFile(report.run, source_.c_str(), target_.c_str()), kConvertDone);
    }
    EXPECT_EQ(ReadBytes(source_), bytes);
    EXPECT_TRUE(FileExists(target_));
    EXPECT_EQ(report.run.SourcesLeft, 1);
    EXPECT_EQ(report.Text(),
              source_ + " : convertie, mais l'original n'a pu \xEAtre supprim\xE9 (erreur du syst\xE8me)\r\n");
}

TEST_F(ConvertTest, LayoutsWithoutAFaithfulPlaceAreRefusedAndKept)
{
    struct Case {
        const char* what;
        bool radiograph;
        std::vector<uint8_t> bytes;
        const char* line = " : Format d'image inconnu\r\n";
    } cases[] = {
        {"colour in a radiograph folder", true, imagetest::Rgb24(40, 30)},
        {"12-bit gray radiograph", true, imagetest::UncompressedTiff(40, 30, {12}, kPhotometricBlackIsZero)},
        {"5-6-5 colour picture", false, imagetest::UncompressedTiff(40, 30, {5, 6, 5}, kPhotometricRgb)},
        {"5-6-5 colour radiograph", true, imagetest::UncompressedTiff(40, 30, {5, 6, 5}, kPhotometricRgb)},
        {"palette radiograph without a colormap", true, imagetest::UncompressedTiff(40, 30, {8}, 3)},
        {"palette colour picture without a colormap", false, imagetest::UncompressedTiff(40, 30, {8}, 3)},
        {"YCbCr colour picture", false, imagetest::UncompressedTiff(40, 30, {8, 8, 8}, 6)},
        // One sample under an RGB interpretation: which is wrong cannot be told.
        {"RGB-marked gray radiograph", true, imagetest::UncompressedTiff(40, 30, {8}, kPhotometricRgb),
         " : Image endommag\xE9" "e\r\n"},
    };
    for (const Case& c : cases) {
        Put(source_, c.bytes);
        Report report(dir_);
        const int result = c.radiograph ? ConvertXrayFile(report.run, source_.c_str(), target_.c_str())
                                        : ConvertImageFile(report.run, source_.c_str(), target_.c_str());
        EXPECT_EQ(result, kConvertFailed) << c.what;
        EXPECT_EQ(ReadBytes(source_), c.bytes) << c.what;
        EXPECT_FALSE(FileExists(target_)) << c.what;
        EXPECT_EQ(report.Text(), source_ + c.line) << c.what;
    }
}

TEST_F(ConvertTest, FailuresAreReportedAgainstTheFileConcernedAndKeepTheSource)
{
    // The strip starts 1000 bytes later than it does, so it runs past the end.
    const std::vector<uint8_t> shortStrip = imagetest::WithEntryValue(imagetest::Gray8(100, 50), kTagStripOffsets, 1008);
    const std::string missingFolder = Join({dir_ + "none", "RP.tif"});
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;  // empty: no source file
        std::string target, failWritesTo;
        int result;
        std::string line;
    } cases[] = {
        {"no source", {}, target_, "", kConvertFailed, source_ + " : Impossible d'ouvrir le fichier\r\n"},
        {"empty source", {0}, target_, "", kConvertFailed, source_ + " : Pas d'image dans le fichier\r\n"},
        {"short strip", shortStrip, target_, "", kConvertFailed, source_ + " : Erreur en lecture\r\n"},
        {"unreadable target", imagetest::Gray8(100, 50), missingFolder, "", kConvertFailed,
         missingFolder + " : Impossible d'ouvrir le fichier\r\n"},
        {"write error", imagetest::Gray8(100, 50), target_, "RP.tif", kConvertStop,
         target_ + " : Erreur en \xE9" "criture\r\n"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(source_);
        if (!c.bytes.empty())
            Put(source_, c.bytes.size() == 1 ? std::vector<uint8_t>{} : c.bytes);
        Report report(dir_);
        imagetest::RecordingBackend backend;
        backend.failWritesTo = c.failWritesTo;
        EXPECT_EQ(ConvertXrayFile(report.run, source_.c_str(), c.target.c_str()), c.result) << c.what;
        EXPECT_EQ(report.Text(), c.line) << c.what;
        EXPECT_EQ(FileExists(source_), !c.bytes.empty()) << c.what;
        for (const std::string& call : backend.log)
            EXPECT_EQ(call.rfind("remove", 0), std::string::npos) << c.what << ": " << call;
    }
}

TEST_F(ConvertTest, TiffNamedFileConvertsLikeATifFile)
{
    const std::string tiff = Join({dir_ + "Xray", "12", "x.tiff"});
    const std::string target = Join({dir_ + "K.ZKR", "K0000012", "Rx.tiff"});
    Put(tiff, imagetest::Gray8(200, 100));
    Report report(dir_);
    EXPECT_EQ(ConvertXrayFile(report.run, tiff.c_str(), target.c_str()), kConvertDone);
    EXPECT_FALSE(FileExists(tiff));
    EXPECT_TRUE(FileExists(target));
    EXPECT_EQ(report.Text(), "");
}

TEST_F(ConvertTest, FileInAFolderNamedLikeAPictureConverts)
{
    const std::string inFolder = Join({dir_ + "scans.tif", "a.tif"});
    Put(inFolder, imagetest::Gray8(200, 100));
    Report report(dir_);
    EXPECT_EQ(ConvertXrayFile(report.run, inFolder.c_str(), target_.c_str()), kConvertDone);
    EXPECT_FALSE(FileExists(inFolder));
    EXPECT_TRUE(FileExists(target_));
    EXPECT_EQ(report.Text(), "");
}

TEST_F(ConvertTest, FileNotNamedLikeATiffIsLeftAloneUnread)
{
    const std::string other = Join({dir_ + "scans.tif", "a.tifx"});
    Put(other, imagetest::Gray8(20, 20));
    Report report(dir_);
    imagetest::RecordingBackend backend;
    EXPECT_EQ(ConvertXrayFile(report.run, other.c_str(), target_.c_str()), kConvertDone);
    EXPECT_EQ(ConvertImageFile(report.run, other.c_str(), target_.c_str()), kConvertDone);
    EXPECT_TRUE(backend.log.empty());
    EXPECT_TRUE(FileExists(other));
    EXPECT_FALSE(FileExists(target_));
    EXPECT_EQ(report.Text(), "");
}

}  // namespace

// --- Analysis: decoding without writing, and the bound of a target -----------

namespace {

// The picture with its pixels (stored right after the 8-byte header) replaced
// by noise, which LZW cannot shrink: the target's size comes near its bound.
std::vector<uint8_t> WithNoise(std::vector<uint8_t> bytes, size_t pixelBytes)
{
    uint32_t state = 12345;
    for (size_t i = 8; i < 8 + pixelBytes; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

}  // namespace

TEST_F(ConvertTest, AnalysisDecodesWithoutWritingAndItsBoundHoldsTheRealTarget)
{
    struct Case {
        const char* name;
        bool radiograph;
        std::vector<uint8_t> bytes;
        bool noise;  // the target must come near its bound
    };
    const Case kCases[] = {
        {"small radiograph, doubled", true, imagetest::Gray8(60, 40), false},
        {"radiograph stored raw (factor 1)", true, imagetest::Gray8(150, 60), false},
        {"radiograph, LZW", true, imagetest::Gray8(400, 300), false},
        {"radiograph of noise", true, WithNoise(imagetest::Gray8(400, 300), 400 * 300), true},
        {"colour picture of noise", false, WithNoise(imagetest::Rgb24(300, 200), 300 * 200 * 3), true},
        {"16-bit radiograph", true, imagetest::UncompressedTiff(120, 90, {16}, kPhotometricBlackIsZero), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(std::filesystem::path(target_).parent_path());
        Put(source_, c.bytes);
        const auto prepare = c.radiograph ? PrepareXrayFile : PrepareImageFile;

        RunOptions analysis;
        analysis.dryRun = true;
        imagetest::RecordingBackend backend;
        const PreparedPicture dry = prepare(analysis, source_.c_str(), target_.c_str(), platform::Inline(), kAnyPageCount, nullptr);
        EXPECT_EQ(dry.stage, PreparedPicture::Written);
        EXPECT_EQ(dry.pagesWritten, 0);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(target_).parent_path()));
        for (const std::string& entry : backend.log)  // the source opened and closed, nothing else
            EXPECT_TRUE(entry == "open " + source_ || entry == "close " + source_) << entry;
        EXPECT_EQ(ReadBytes(source_), c.bytes);
        // Finishing an analysed picture hands nothing over and notes what
        // the run would note.
        Report report(dir_, analysis);
        EXPECT_EQ(FinishPicture(report.run, dry, source_.c_str(), target_.c_str()), kConvertDone);
        EXPECT_TRUE(FileExists(source_));
        const std::string notes = report.Text();

        std::filesystem::create_directories(std::filesystem::path(target_).parent_path());
        RunOptions real;
        real.keepSources = true;
        const PreparedPicture written = prepare(real, source_.c_str(), target_.c_str(), platform::Inline(), kAnyPageCount, nullptr);
        ASSERT_EQ(written.stage, PreparedPicture::Written);
        EXPECT_EQ(written.deep, dry.deep);
        EXPECT_EQ(notes.find("converti en 8 bits") != std::string::npos, written.deep);
        EXPECT_EQ(written.targetBound, dry.targetBound);
        const auto size = std::filesystem::file_size(target_);
        EXPECT_LE(size, dry.targetBound);
        if (c.noise) {
            EXPECT_GT(static_cast<double>(size), 0.8 * static_cast<double>(dry.targetBound));
        }
    }
}
