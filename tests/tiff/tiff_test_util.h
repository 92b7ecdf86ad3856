// Helpers of the TIFF tests: scratch files, a byte-level builder for small
// hand-made TIFF files, and a row collector for the reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "base/byte_order.h"
#include "tiff/tiff_reader.h"

namespace tifftest {

// A file path under the test's working directory.
inline std::string ScratchPath(const std::string& name)
{
    return "scratch_tiff_" + name;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

// Little-endian TIFF bytes built piece by piece: data first (each piece's
// offset is returned), then directories that point at it.
class TiffBytes {
public:
    TiffBytes() : bytes_{0x49, 0x49, 42, 0, 0, 0, 0, 0} {}

    uint32_t Append(const std::vector<uint8_t>& data)
    {
        const auto at = static_cast<uint32_t>(bytes_.size());
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return at;
    }
    uint32_t AppendShorts(const std::vector<uint32_t>& values)
    {
        std::vector<uint8_t> data(values.size() * 2);
        for (size_t i = 0; i < values.size(); ++i)
            StoreLe16(&data[2 * i], static_cast<uint16_t>(values[i]));
        return Append(data);
    }
    uint32_t AppendLongs(const std::vector<uint32_t>& values)
    {
        std::vector<uint8_t> data(values.size() * 4);
        for (size_t i = 0; i < values.size(); ++i)
            StoreLe32(&data[4 * i], values[i]);
        return Append(data);
    }
    // A directory with the entries in the given order; returns its offset.
    uint32_t AppendDirectory(const std::vector<TiffEntry>& entries, uint32_t next = 0)
    {
        std::vector<uint8_t> d(2 + 12 * entries.size() + 4);
        StoreLe16(&d[0], static_cast<uint16_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            uint8_t* p = &d[2 + 12 * i];
            StoreLe16(p, entries[i].tag);
            StoreLe16(p + 2, entries[i].type);
            StoreLe32(p + 4, entries[i].count);
            StoreLe32(p + 8, entries[i].value);
        }
        StoreLe32(&d[d.size() - 4], next);
        return Append(d);
    }
    void SetFirstDirectory(uint32_t offset) { StoreLe32(&bytes_[4], offset); }
    void Patch32(uint32_t at, uint32_t value) { StoreLe32(&bytes_[at], value); }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Sets or adds an entry in a list of entries.
inline void SetTag(std::vector<TiffEntry>& entries, uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
{
    for (auto& e : entries)
        if (e.tag == tag) {
            e = {tag, type, count, value};
            return;
        }
    entries.push_back({tag, type, count, value});
}

inline void DropTag(std::vector<TiffEntry>& entries, uint16_t tag)
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].tag == tag) {
            entries.erase(entries.begin() + static_cast<long>(i));
            return;
        }
}

// Rows handed to a TiffRowSink, checked to arrive in order, each once.
struct RowCollector {
    uint32_t rowBytes = 0;
    std::vector<std::vector<uint8_t>> rows;
    bool outOfOrder = false;

    static void Sink(void* context, uint16_t row, const uint8_t* bytes)
    {
        auto* self = static_cast<RowCollector*>(context);
        if (row != self->rows.size())
            self->outOfOrder = true;
        self->rows.emplace_back(bytes, bytes + self->rowBytes);
    }
    std::vector<uint8_t> Joined() const
    {
        std::vector<uint8_t> all;
        for (const auto& r : rows)
            all.insert(all.end(), r.begin(), r.end());
        return all;
    }
};

// Opens and reads image `subfileType` of `path`; the rows land in `rows`.
// With `differenced`, through TiffReadImageDifferenced, which sets it.
inline ImageStatus ReadWholeImage(const std::string& path, uint32_t rowBytes, RowCollector* rows,
                                  uint32_t subfileType = 0, uint32_t* differenced = nullptr)
{
    TiffFile* raw = nullptr;
    ImageStatus status = TiffOpenRead(path.c_str(), &raw);
    if (status != kImageOk)
        return status;
    TiffFileOwner file(raw);
    rows->rowBytes = rowBytes;
    if (differenced)
        return TiffReadImageDifferenced(file.get(), subfileType, &RowCollector::Sink, rows, differenced);
    return TiffReadImage(file.get(), subfileType, &RowCollector::Sink, rows);
}

}  // namespace tifftest
