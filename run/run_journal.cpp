// The resume journal: encoding and checking of its lines, and the writes
// that make it durable (see run_journal.h for the form).
#include "run/run_journal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kMagic[] = "TKXREPRISE";
constexpr char kFolderKind[] = "DOSSIER";
constexpr char kPictureKind[] = "IMAGE";
constexpr char kTempSuffix[] = ".tmp";
constexpr size_t kCrcDigits = 8;
constexpr uint32_t kReadChunk = 65536;

constexpr std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;  // reflected polynomial 0x04C11DB7
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

void AppendEscaped(std::string* out, const std::string& field)
{
    for (char c : field) {
        switch (c) {
        case '\\': *out += "\\\\"; break;
        case '\t': *out += "\\t"; break;
        case '\r': *out += "\\r"; break;
        case '\n': *out += "\\n"; break;
        default: *out += c; break;
        }
    }
}

// One line: the fields, tab-separated and escaped, the CRC-32 of that text
// in 8 lower-case hex digits after one more tab, and CR LF.
std::string EncodeLine(const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += '\t';
        AppendEscaped(&line, fields[i]);
    }
    char crc[kCrcDigits + 2];
    std::snprintf(crc, sizeof crc, "\t%08lx", static_cast<unsigned long>(JournalCrc32(line.data(), line.size())));
    return line + crc + "\r\n";
}

bool Unescape(const std::string& raw, std::string* field)
{
    field->clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            *field += raw[i];
            continue;
        }
        if (++i == raw.size())
            return false;
        switch (raw[i]) {
        case '\\': *field += '\\'; break;
        case 't': *field += '\t'; break;
        case 'r': *field += '\r'; break;
        case 'n': *field += '\n'; break;
        default: return false;
        }
    }
    return true;
}

std::vector<std::string> SplitTabs(const std::string& text)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t tab = text.find('\t', from);
        parts.push_back(text.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos)
            return parts;
        from = tab + 1;
    }
}

// A decimal number of at most 9 digits, no sign.
bool ParseCount(const std::string& text, int32_t* value)
{
    if (text.empty() || text.size() > 9)
        return false;
    int32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

// The fields of a line (without its line end) whose checksum holds; false
// for a line of another form.
bool CheckedFields(const std::string& line, std::vector<std::string>* fields)
{
    const size_t tab = line.rfind('\t');
    if (tab == std::string::npos || line.size() - tab - 1 != kCrcDigits)
        return false;
    uint32_t stored = 0;
    for (size_t i = tab + 1; i < line.size(); ++i) {
        const char c = line[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return false;
        stored = (stored << 4) | static_cast<uint32_t>(digit);
    }
    if (stored != JournalCrc32(line.data(), tab))
        return false;
    fields->clear();
    for (const std::string& raw : SplitTabs(line.substr(0, tab))) {
        fields->emplace_back();
        if (!Unescape(raw, &fields->back()))
            return false;
    }
    return true;
}

// Windows compares paths without regard to ASCII case.
bool SamePath(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string FolderOf(const std::string& path)
{
    const size_t sep = path.find_last_of(platform::kPathSep);
    if (sep == std::string::npos)
        return ".";
    return sep == 0 ? path.substr(0, 1) : path.substr(0, sep);
}

// The whole file; false when it cannot be opened or read.
bool ReadAll(const std::string& path, std::string* bytes)
{
    platform::Backend& os = platform::Current();
    const platform::FileHandle h = os.Open(path.c_str(), platform::OpenMode::ReadExisting);
    if (h == platform::kInvalidHandle)
        return false;
    bytes->clear();
    bool ok = true;
    for (;;) {
        const size_t at = bytes->size();
        bytes->resize(at + kReadChunk);
        uint32_t done = 0;
        ok = os.Read(h, bytes->data() + at, kReadChunk, &done);
        bytes->resize(at + (ok ? done : 0));
        if (!ok || done == 0)
            break;
    }
    os.Close(h);
    return ok;
}

// Checks the header line (line 1) and fills contents->run.
JournalStatus CheckHeader(const std::string& line, JournalContents* contents)
{
    // Magic word and version come first: a later version may have changed
    // anything after them, the checksum included.
    const std::vector<std::string> raw = SplitTabs(line);
    if (raw[0] != kMagic)
        return JournalStatus::NotAJournal;
    int32_t version = 0;
    if (raw.size() < 2 || !ParseCount(raw[1], &version) || version < 1)
        return JournalStatus::DamagedHeader;
    if (version > kJournalVersion)
        return JournalStatus::NewerVersion;
    std::vector<std::string> fields;
    int32_t format = 0;
    if (!CheckedFields(line, &fields) || fields.size() != 5 || !ParseCount(fields[4], &format))
        return JournalStatus::DamagedHeader;
    contents->run.source = fields[2];
    contents->run.target = fields[3];
    contents->run.targetFormat = format;
    return JournalStatus::Ok;
}

// Checks a record line and adds it to `contents`.
bool AddRecord(const std::string& line, JournalContents* contents)
{
    std::vector<std::string> fields;
    if (!CheckedFields(line, &fields))
        return false;
    if (fields[0] == kFolderKind && fields.size() >= 2) {
        JournalFolder folder{fields[1], std::vector<std::string>(fields.begin() + 2, fields.end())};
        if (contents->folderIndex.emplace(folder.folder, contents->folders.size()).second)
            contents->folders.push_back(std::move(folder));
        return true;
    }
    JournalPicture picture;
    if (fields[0] != kPictureKind || fields.size() < 3 || !ParseCount(fields[2], &picture.pages) || picture.pages < 1)
        return false;
    picture.source = fields[1];
    picture.reportLines.assign(fields.begin() + 3, fields.end());
    contents->pictureIndex[picture.source] = contents->pictures.size();
    contents->pictures.push_back(std::move(picture));
    return true;
}

// Parses a whole journal; `complete` gets the length of its complete lines.
JournalStatus Parse(const std::string& bytes, const JournalRun& run, JournalContents* contents, int* failedLine,
                    size_t* complete)
{
    *contents = JournalContents{};
    *failedLine = 0;
    const size_t headerEnd = bytes.find('\n');
    if (headerEnd == std::string::npos) {
        // The journal is made whole under another name: a header without
        // its line end is damage, not a kill.
        const size_t magic = std::strlen(kMagic);
        const bool looksLikeOne = bytes.compare(0, magic, kMagic, std::min(bytes.size(), magic)) == 0;
        return looksLikeOne ? JournalStatus::TruncatedHeader : JournalStatus::NotAJournal;
    }
    std::string header = bytes.substr(0, headerEnd);
    if (!header.empty() && header.back() == '\r')
        header.pop_back();
    *failedLine = 1;
    const JournalStatus status = CheckHeader(header, contents);
    if (status != JournalStatus::Ok)
        return status;
    *failedLine = 0;
    if (!SamePath(contents->run.source, run.source))
        return JournalStatus::OtherSource;
    if (!SamePath(contents->run.target, run.target))
        return JournalStatus::OtherTarget;
    if (contents->run.targetFormat != run.targetFormat)
        return JournalStatus::OtherFormat;

    int lineNumber = 1;
    size_t from = headerEnd + 1;
    for (;;) {
        const size_t end = bytes.find('\n', from);
        if (end == std::string::npos)
            break;
        ++lineNumber;
        std::string line = bytes.substr(from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!AddRecord(line, contents)) {
            *failedLine = lineNumber;
            return JournalStatus::DamagedRecord;
        }
        from = end + 1;
    }
    *complete = from;
    contents->tornBytes = static_cast<uint32_t>(bytes.size() - from);
    return JournalStatus::Ok;
}

}  // namespace

uint32_t JournalCrc32(const void* data, size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        c = kCrcTable[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

const JournalFolder* JournalContents::Folder(const std::string& folder) const
{
    const auto it = folderIndex.find(folder);
    return it == folderIndex.end() ? nullptr : &folders[it->second];
}

const JournalPicture* JournalContents::Picture(const std::string& source) const
{
    const auto it = pictureIndex.find(source);
    return it == pictureIndex.end() ? nullptr : &pictures[it->second];
}

RunJournal::~RunJournal() { Close(); }

void RunJournal::Close()
{
    if (IsOpen())
        platform::Current().Close(handle_);
    handle_ = platform::kInvalidHandle;
}

std::string RunJournal::PathFor(const std::string& target) { return target + kJournalSuffix; }

JournalStatus RunJournal::Read(const JournalRun& run, JournalContents* contents, int* failedLine)
{
    *failedLine = 0;
    *contents = JournalContents{};
    const std::string path = PathFor(run.target);
    std::string bytes;
    if (!ReadAll(path, &bytes))
        return platform::Current().Exists(path.c_str()) ? JournalStatus::CannotOpen : JournalStatus::Missing;
    size_t complete = 0;
    return Parse(bytes, run, contents, failedLine, &complete);
}

JournalStatus RunJournal::WriteWhole(const std::string& bytes)
{
    platform::Backend& os = platform::Current();
    Close();
    const std::string temp = path_ + kTempSuffix;
    platform::FileHandle h = os.Open(temp.c_str(), platform::OpenMode::CreateReadWrite);
    if (h == platform::kInvalidHandle)
        return JournalStatus::WriteError;
    uint32_t done = 0;
    bool ok = os.Write(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &done) && done == bytes.size();
    ok = ok && os.Sync(h);
    ok = os.Close(h) && ok;
    if (!ok || !os.Rename(temp.c_str(), path_.c_str())) {
        os.Remove(temp.c_str());
        return JournalStatus::WriteError;
    }
    if (!os.SyncDirectory(FolderOf(path_).c_str()))
        return JournalStatus::WriteError;
    handle_ = os.Open(path_.c_str(), platform::OpenMode::ReadWriteExisting);
    if (handle_ == platform::kInvalidHandle)
        return JournalStatus::WriteError;
    size_ = static_cast<uint32_t>(bytes.size());
    return JournalStatus::Ok;
}

void RunJournal::Reset(const JournalRun& run)
{
    path_ = PathFor(run.target);
    failedLine_ = 0;
    pendingFolder_.clear();
    staged_.clear();
    stagedFolders_.clear();
    writtenFolders_.clear();
}

JournalStatus RunJournal::Create(const JournalRun& run)
{
    Reset(run);
    const JournalStatus status = WriteWhole(EncodeLine(
        {kMagic, std::to_string(kJournalVersion), run.source, run.target, std::to_string(run.targetFormat)}));
    if (status != JournalStatus::Ok) {
        // A run refused for want of its journal leaves none behind.
        Remove();
        path_.clear();
    }
    return status;
}

JournalStatus RunJournal::Resume(const JournalRun& run, JournalContents* contents)
{
    Reset(run);
    std::string bytes;
    if (!ReadAll(path_, &bytes))
        return platform::Current().Exists(path_.c_str()) ? JournalStatus::CannotOpen : JournalStatus::Missing;
    size_t complete = 0;
    const JournalStatus status = Parse(bytes, run, contents, &failedLine_, &complete);
    if (status != JournalStatus::Ok)
        return status;
    for (const JournalFolder& folder : contents->folders)
        writtenFolders_.insert(folder.folder);
    bytes.resize(complete);
    return WriteWhole(bytes);
}

void RunJournal::BeginFolder(const std::string& folder, const std::vector<std::string>& names)
{
    pendingFolder_.clear();
    pendingFolderPath_.clear();
    if (writtenFolders_.count(folder) ||
        std::find(stagedFolders_.begin(), stagedFolders_.end(), folder) != stagedFolders_.end())
        return;
    std::vector<std::string> fields{kFolderKind, folder};
    fields.insert(fields.end(), names.begin(), names.end());
    pendingFolder_ = EncodeLine(fields);
    pendingFolderPath_ = folder;
}

void RunJournal::Stage(const JournalPicture& picture)
{
    std::vector<std::string> fields{kPictureKind, picture.source, std::to_string(picture.pages)};
    fields.insert(fields.end(), picture.reportLines.begin(), picture.reportLines.end());
    // The folder's listing goes just before its first picture.
    staged_ += pendingFolder_ + EncodeLine(fields);
    if (!pendingFolder_.empty())
        stagedFolders_.push_back(pendingFolderPath_);
    pendingFolder_.clear();
    pendingFolderPath_.clear();
}

JournalStatus RunJournal::Flush()
{
    if (!IsOpen())
        return JournalStatus::WriteError;
    if (staged_.empty())
        return JournalStatus::Ok;
    platform::Backend& os = platform::Current();
    uint32_t done = 0;
    const bool written = os.Seek(handle_, size_) == size_ &&
                         os.Write(handle_, staged_.data(), static_cast<uint32_t>(staged_.size()), &done) &&
                         done == staged_.size() && os.Sync(handle_);
    if (!written) {
        // Their sources stay, and the run stops on the write error. The
        // journal takes no more lines: one written over what part of these
        // reached the file could leave a piece of them as a line of its own.
        staged_.clear();
        stagedFolders_.clear();
        Close();
        return JournalStatus::WriteError;
    }
    size_ += static_cast<uint32_t>(staged_.size());
    staged_.clear();
    writtenFolders_.insert(stagedFolders_.begin(), stagedFolders_.end());
    stagedFolders_.clear();
    return JournalStatus::Ok;
}

JournalStatus RunJournal::Append(const JournalPicture& picture)
{
    Stage(picture);
    return Flush();
}

JournalStatus RunJournal::Remove()
{
    platform::Backend& os = platform::Current();
    Close();
    if (path_.empty())
        return JournalStatus::Ok;
    os.Remove((path_ + kTempSuffix).c_str());  // left by a kill while one was being made
    if (!os.Remove(path_.c_str()) && os.Exists(path_.c_str()))
        return JournalStatus::WriteError;
    return os.SyncDirectory(FolderOf(path_).c_str()) ? JournalStatus::Ok : JournalStatus::WriteError;
}

std::string JournalStatusMessage(JournalStatus status, const std::string& journal, int line,
                                 const JournalContents& contents)
{
    switch (status) {
    case JournalStatus::Ok:
        return "";
    case JournalStatus::Missing:
        return "Journal de reprise absent : " + journal;
    case JournalStatus::CannotOpen:
        return "Journal de reprise illisible : " + journal;
    case JournalStatus::NotAJournal:
        return journal + " n'est pas un journal de reprise";
    case JournalStatus::TruncatedHeader:
        return "Journal de reprise tronqu\xE9 (en-t\xEAte incomplet) : " + journal;
    case JournalStatus::DamagedHeader:
        return "Journal de reprise endommag\xE9 (en-t\xEAte) : " + journal;
    case JournalStatus::NewerVersion:
        return "Journal de reprise \xE9" "crit par une version plus r\xE9" "cente de la passerelle : " + journal;
    case JournalStatus::OtherSource:
        return "Le journal de reprise " + journal + " concerne un autre fichier d'origine : " + contents.run.source;
    case JournalStatus::OtherTarget:
        return "Le journal de reprise " + journal + " concerne un autre fichier de destination : " +
               contents.run.target;
    case JournalStatus::OtherFormat:
        return "Le journal de reprise " + journal + " concerne un autre format de destination";
    case JournalStatus::DamagedRecord:
        return "Journal de reprise endommag\xE9 (ligne " + std::to_string(line) + ") : " + journal;
    case JournalStatus::WriteError:
        return "Erreur en \xE9" "criture du journal de reprise " + journal;
    }
    return "";
}

std::vector<ResumeEntry> ResumeListing(const JournalContents& contents, const std::string& folder,
                                       const std::vector<std::string>& found)
{
    std::vector<ResumeEntry> entries;
    const JournalFolder* recorded = contents.Folder(folder);
    const std::set<std::string> present(found.begin(), found.end());
    std::set<std::string> listed;
    if (recorded) {
        for (const std::string& name : recorded->names) {
            if (!listed.insert(name).second)
                continue;
            const JournalPicture* record = contents.Picture(folder + platform::kPathSep + name);
            const bool there = present.count(name) != 0;
            if (record)
                entries.push_back({name, there ? ResumeStep::ReleaseSource : ResumeStep::Replay, record});
            else if (there)
                entries.push_back({name, ResumeStep::Convert, nullptr});
        }
    }
    for (const std::string& name : found)
        if (listed.insert(name).second)
            entries.push_back({name, ResumeStep::Convert, nullptr});
    return entries;
}
