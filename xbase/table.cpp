#include "xbase/table.h"

#include <cstring>

namespace xbase {

namespace {

// Table header.
constexpr size_t kHeaderSize = 32;
constexpr size_t kDescriptorSize = 32;
constexpr uint8_t kVersionMemo = 0xF5;  // FoxPro 2.x with memo file
constexpr uint8_t kVersionPlain = 0x03;
constexpr uint8_t kHasStructuralIndex = 0x01;  // table flags, byte 28
constexpr uint8_t kCodePage1252 = 0x03;        // code page mark, byte 29
constexpr uint8_t kHeaderEnd = 0x0D;
constexpr uint8_t kFileEnd = 0x1A;
constexpr size_t kMaxFields = 255;

// Memo file.
constexpr uint32_t kMemoHeaderSize = 512;
constexpr uint32_t kMemoBlockSize = 64;
constexpr uint32_t kMemoBlockHeader = 8;  // type (1 = text) and length, big-endian
constexpr uint32_t kMemoText = 1;

constexpr size_t kMemoFieldLength = 10;
constexpr size_t kDateLength = 8;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool ValidFieldName(const char* name)
{
    size_t n = std::strlen(name);
    if (n < 1 || n > 10 || !((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = Upper(name[i]);
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}


void PutDate(uint8_t* p)
{
    platform::Date today = platform::Today();
    p[0] = static_cast<uint8_t>(today.year - 1900);
    p[1] = static_cast<uint8_t>(today.month);
    p[2] = static_cast<uint8_t>(today.day);
}

// Lays the fields out in record order; false for a definition refused.
bool Layout(const FieldSpec* defs, std::vector<FieldLayout>* fields, uint16_t* recordLength)
{
    uint32_t offset = 1;  // byte 0 is the deletion flag
    for (const FieldSpec* f = defs; f && f->name; ++f) {
        if (!ValidFieldName(f->name) || f->decimals != 0 || fields->size() == kMaxFields)
            return false;
        bool ok = (f->type == 'C' && f->length >= 1) || (f->type == 'D' && f->length == kDateLength) ||
                  (f->type == 'M' && f->length == kMemoFieldLength);
        if (!ok)
            return false;
        FieldLayout l{};
        for (size_t i = 0; f->name[i]; ++i)
            l.name[i] = Upper(f->name[i]);
        for (const FieldLayout& other : *fields)
            if (std::strcmp(other.name, l.name) == 0)
                return false;
        l.type = f->type;
        l.offset = static_cast<uint16_t>(offset);
        l.length = f->length;
        offset += f->length;
        fields->push_back(l);
    }
    *recordLength = static_cast<uint16_t>(offset);
    return !fields->empty();
}

std::vector<uint8_t> TableImage(const std::vector<FieldLayout>& fields, uint16_t recordLength, bool memo,
                                bool indexed)
{
    size_t headerLength = kHeaderSize + fields.size() * kDescriptorSize + 1;
    std::vector<uint8_t> image(headerLength + 1, 0);
    uint8_t* h = image.data();
    h[0] = memo ? kVersionMemo : kVersionPlain;
    PutDate(h + 1);
    PutLe16(h + 8, static_cast<uint32_t>(headerLength));
    PutLe16(h + 10, recordLength);
    h[28] = indexed ? kHasStructuralIndex : 0;
    h[29] = kCodePage1252;
    uint8_t* d = h + kHeaderSize;
    for (const FieldLayout& f : fields) {
        std::memcpy(d, f.name, std::strlen(f.name));
        d[11] = static_cast<uint8_t>(f.type);
        PutLe32(d + 12, f.offset);
        d[16] = f.length;
        d += kDescriptorSize;
    }
    image[headerLength - 1] = kHeaderEnd;
    image[headerLength] = kFileEnd;
    return image;
}

Status WriteWhole(const char* path, const std::vector<uint8_t>& image)
{
    BlockFile file;
    Status s = file.Create(path);
    if (s == Status::Ok)
        s = file.WriteAt(0, image.data(), static_cast<uint32_t>(image.size()));
    Status c = file.Close();
    return s != Status::Ok ? s : c;
}

bool IsDigits(const char* text, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

int Number(const char* text, size_t n)
{
    int v = 0;
    for (size_t i = 0; i < n; ++i)
        v = v * 10 + (text[i] - '0');
    return v;
}

}  // namespace

// The memo or index file beside the table: same name, extension `ext`
// written in the case of the table's extension. Empty when too long.
std::string SiblingPath(const char* path, const char* ext)
{
    std::string p(path);
    size_t sep = p.find_last_of(platform::kPathSep);
    size_t dot = p.rfind('.');
    bool lower = false;
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) {
        for (size_t i = dot + 1; i < p.size(); ++i)
            lower = lower || (p[i] >= 'a' && p[i] <= 'z');
        p.resize(dot);
    }
    p += '.';
    for (const char* c = ext; *c; ++c)
        p += lower ? static_cast<char>(*c - 'A' + 'a') : *c;
    return p.size() < static_cast<size_t>(platform::kMaxPath) ? p : std::string();
}

bool IsValidDate(int year, int month, int day)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

Status Table::Create(const char* path, const FieldSpec* fieldSpecs, const TagSpec* tagSpecs)
{
    std::vector<FieldLayout> fields;
    uint16_t recordLength = 0;
    if (!path || std::strlen(path) >= static_cast<size_t>(platform::kMaxPath) ||
        !Layout(fieldSpecs, &fields, &recordLength))
        return Status::BadDefinition;
    std::vector<TagDefinition> tags;
    for (const TagSpec* t = tagSpecs; t && t->name; ++t) {
        if (t->descending || !t->key)
            return Status::BadDefinition;
        tags.push_back(TagDefinition{t->name, t->key, t->filter ? t->filter : "", t->unique, 0});
    }
    if (Status s = CompactIndex::Check(tags, fields); s != Status::Ok)
        return s;
    bool memo = false;
    for (const FieldLayout& f : fields)
        memo = memo || f.type == 'M';
    std::string memoPath = SiblingPath(path, "FPT");
    std::string indexPath = SiblingPath(path, "CDX");
    if (memoPath.empty() || indexPath.empty())
        return Status::BadDefinition;

    // Files this call made; removed again if a later step fails. A file that
    // could not be created (OpenError) may be someone else's: left alone.
    std::vector<std::string> made;
    auto step = [&made](const std::string& file, Status s) {
        if (s != Status::OpenError)
            made.push_back(file);
        return s;
    };
    Status s = step(path, WriteWhole(path, TableImage(fields, recordLength, memo, !tags.empty())));
    if (s == Status::Ok && memo) {
        std::vector<uint8_t> header(kMemoHeaderSize, 0);
        PutBe32(header.data(), kMemoHeaderSize / kMemoBlockSize);
        PutBe16(header.data() + 6, kMemoBlockSize);
        s = step(memoPath, WriteWhole(memoPath.c_str(), header));
    }
    if (s == Status::Ok && !tags.empty())
        s = step(indexPath, CompactIndex::Create(indexPath.c_str(), tags));
    if (s != Status::Ok)
        for (const std::string& file : made)
            platform::Current().Remove(file.c_str());
    return s;
}

void Table::Remove(const char* path)
{
    platform::Backend& os = platform::Current();
    for (const std::string& p : {std::string(path), SiblingPath(path, "FPT"), SiblingPath(path, "CDX")})
        if (!p.empty() && os.Exists(p.c_str()))
            os.Remove(p.c_str());
}

Status Table::Open(const char* path)
{
    Close();
    Status s = dbf_.Open(path);
    uint8_t h[kHeaderSize];
    if (s != Status::Ok || (s = dbf_.ReadAt(0, h, sizeof h)) != Status::Ok) {
        Close();
        return s;
    }
    headerLength_ = static_cast<uint16_t>(GetLe16(h + 8));
    recordLength_ = static_cast<uint16_t>(GetLe16(h + 10));
    count_ = GetLe32(h + 4);
    std::vector<uint8_t> descriptors(headerLength_ > kHeaderSize ? headerLength_ - kHeaderSize : 0);
    if ((h[0] != kVersionMemo && h[0] != kVersionPlain) || descriptors.empty() ||
        dbf_.ReadAt(kHeaderSize, descriptors.data(), static_cast<uint32_t>(descriptors.size())) != Status::Ok) {
        Close();
        return Status::BadFile;
    }
    // Descriptors up to the 0x0D mark; the lengths must add up to the record.
    uint32_t offset = 1;
    bool memo = false;
    for (size_t at = 0; at < descriptors.size() && descriptors[at] != kHeaderEnd; at += kDescriptorSize) {
        const uint8_t* d = descriptors.data() + at;
        FieldLayout l{};
        if (at + kDescriptorSize > descriptors.size()) {
            Close();
            return Status::BadFile;
        }
        std::memcpy(l.name, d, 10);
        l.type = static_cast<char>(d[11]);
        l.length = d[16];
        l.offset = static_cast<uint16_t>(offset);
        offset += l.length;
        bool ok = (l.type == 'C' && l.length >= 1) || (l.type == 'D' && l.length == kDateLength) ||
                  (l.type == 'M' && l.length == kMemoFieldLength);
        if (!ok || offset > recordLength_) {
            Close();
            return Status::BadFile;
        }
        memo = memo || l.type == 'M';
        fields_.push_back(l);
    }
    if (fields_.empty() || offset != recordLength_) {
        Close();
        return Status::BadFile;
    }
    if (memo) {
        uint8_t mh[8];
        if ((s = memo_.Open(SiblingPath(path, "FPT").c_str())) != Status::Ok ||
            (s = memo_.ReadAt(0, mh, sizeof mh)) != Status::Ok) {
            Close();
            return s;
        }
        memoNext_ = GetBe32(mh);
        memoBlockSize_ = GetBe16(mh + 6);
        if (memoBlockSize_ == 0 || memoNext_ < (kMemoHeaderSize + memoBlockSize_ - 1) / memoBlockSize_) {
            Close();
            return Status::BadFile;
        }
    }
    hasIndex_ = h[28] & kHasStructuralIndex;
    if (hasIndex_ && (s = index_.Open(SiblingPath(path, "CDX").c_str(), fields_)) != Status::Ok) {
        Close();
        return s;
    }
    memoText_.assign(fields_.size(), std::string());
    AppendStart();
    return Status::Ok;
}

Status Table::Close()
{
    Status s = IsOpen() ? Flush() : Status::Ok;
    Status closes[] = {index_.Close(), memo_.Close(), dbf_.Close()};
    for (Status c : closes)
        if (s == Status::Ok)
            s = c;
    hasIndex_ = false;
    fields_.clear();
    record_.clear();
    memoText_.clear();
    count_ = 0;
    memoDirty_ = headerDirty_ = failed_ = false;
    return s;
}

int Table::FieldNumber(const char* name) const
{
    for (size_t i = 0; i < fields_.size(); ++i) {
        size_t n = 0;
        while (name[n] && fields_[i].name[n] && Upper(name[n]) == fields_[i].name[n])
            ++n;
        if (name[n] == 0 && fields_[i].name[n] == 0)
            return static_cast<int>(i + 1);
    }
    return 0;
}

void Table::AppendStart()
{
    record_.assign(recordLength_, ' ');
    for (std::string& m : memoText_)
        m.clear();
}

void Table::SetDeleted(bool deleted)
{
    if (!record_.empty())
        record_[0] = deleted ? '*' : ' ';
}

Status Table::Assign(int number, const char* text)
{
    if (!IsOpen())
        return Status::NotOpen;
    if (number < 1 || number > FieldCount())
        return Status::BadDefinition;
    const FieldLayout& f = fields_[static_cast<size_t>(number - 1)];
    uint8_t* out = record_.data() + f.offset;
    size_t n = std::strlen(text);
    switch (f.type) {
    case 'M': memoText_[static_cast<size_t>(number - 1)] = text; break;
    case 'D':
        std::memset(out, ' ', kDateLength);
        if (n == kDateLength && IsDigits(text, n) &&
            IsValidDate(Number(text, 4), Number(text + 4, 2), Number(text + 6, 2)))
            std::memcpy(out, text, kDateLength);
        break;
    default:
        std::memset(out, ' ', f.length);
        std::memcpy(out, text, n < f.length ? n : f.length);
        break;
    }
    return Status::Ok;
}

Status Table::WriteMemo(const std::string& text, uint8_t* field)
{
    std::memset(field, ' ', kMemoFieldLength);
    if (text.empty())
        return Status::Ok;
    uint64_t size = uint64_t{kMemoBlockHeader} + text.size();
    uint64_t blocks = (size + memoBlockSize_ - 1) / memoBlockSize_;
    if (uint64_t{memoNext_} + blocks > 0xFFFFFFFFu / memoBlockSize_)
        return Status::Full;
    std::vector<uint8_t> image(blocks * memoBlockSize_, 0);
    PutBe32(image.data(), kMemoText);
    PutBe32(image.data() + 4, static_cast<uint32_t>(text.size()));
    std::memcpy(image.data() + kMemoBlockHeader, text.data(), text.size());
    Status s = memo_.WriteAt(memoNext_ * memoBlockSize_, image.data(), static_cast<uint32_t>(image.size()));
    if (s != Status::Ok)
        return s;
    // The block number, right-aligned.
    char number[16];
    int n = 0;
    for (uint32_t v = memoNext_; v; v /= 10)
        number[n++] = static_cast<char>('0' + v % 10);
    for (int i = 0; i < n; ++i)
        field[kMemoFieldLength - 1 - i] = static_cast<uint8_t>(number[i]);
    memoNext_ += static_cast<uint32_t>(blocks);
    memoDirty_ = true;
    return Status::Ok;
}

Status Table::Append()
{
    if (!IsOpen())
        return Status::NotOpen;
    if (failed_)
        return Status::WriteError;
    uint64_t position = headerLength_ + uint64_t{count_} * recordLength_;
    if (position + 2 * uint64_t{recordLength_} > 0xFFFFFFFFu)
        return Status::Full;
    Status s = Status::Ok;
    for (size_t i = 0; i < fields_.size() && s == Status::Ok; ++i)
        if (fields_[i].type == 'M')
            s = WriteMemo(memoText_[i], record_.data() + fields_[i].offset);
    if (s == Status::Ok) {
        record_.push_back(kFileEnd);
        s = dbf_.WriteAt(static_cast<uint32_t>(position), record_.data(), recordLength_ + 1u);
        record_.pop_back();
    }
    if (s == Status::Ok && hasIndex_)
        s = index_.Add(record_.data(), count_ + 1);
    if (s != Status::Ok) {
        failed_ = true;
        return s;
    }
    ++count_;
    headerDirty_ = true;
    return Status::Ok;
}

Status Table::Flush()
{
    if (!IsOpen())
        return Status::NotOpen;
    if (failed_)
        return Status::WriteError;
    Status s = Status::Ok;
    if (memoDirty_) {
        uint8_t next[4];
        PutBe32(next, memoNext_);
        s = memo_.WriteAt(0, next, sizeof next);
        memoDirty_ = s != Status::Ok;
    }
    if (s == Status::Ok && hasIndex_)
        s = index_.Flush();
    if (s == Status::Ok && headerDirty_) {
        uint8_t h[7];  // bytes 1 to 7: date of the last update, record count
        PutDate(h);
        PutLe32(h + 3, count_);
        s = dbf_.WriteAt(1, h, sizeof h);
        headerDirty_ = s != Status::Ok;
    }
    if (s != Status::Ok)
        failed_ = true;
    return s;
}

}  // namespace xbase
