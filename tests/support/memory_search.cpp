#include "support/memory_search.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qh::test {

namespace {

constexpr std::uint64_t largestRegion = std::uint64_t(1) << 30;

struct Region
{
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::string name;
};

std::vector<Region> privateWritableRegions(const std::string& process)
{
    std::vector<Region> regions;
    std::ifstream maps(process + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        Region region;
        char permissions[5] = {};
        int nameOffset = 0;
        if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %4s %*s %*s %*s %n", &region.start, &region.end,
                        permissions, &nameOffset) < 3) {
            continue;
        }
        if (permissions[0] != 'r' || permissions[1] != 'w' || permissions[3] != 'p' ||
            region.end - region.start > largestRegion) {
            continue;
        }
        if (nameOffset > 0 && std::size_t(nameOffset) <= line.size()) {
            region.name = line.substr(std::size_t(nameOffset));
        }
        regions.push_back(std::move(region));
    }
    return regions;
}

void noteCopy(SecretCopies& copies, std::uint64_t address, const Region& region, const char* form)
{
    copies.where << QStringLiteral("%1 at 0x%2 in %3")
                        .arg(QString::fromLatin1(form))
                        .arg(address, 0, 16)
                        .arg(region.name.empty() ? QStringLiteral("(anonymous)") : QString::fromStdString(region.name));
}

// Counts the pieces that start before countBefore; later starts belong to the next chunk.
void searchChunk(const MaskedSecret& secret, const unsigned char* bytes, std::size_t length, std::size_t countBefore,
                 std::uint64_t address, const Region& region, SecretCopies& copies)
{
    const std::size_t half = secret.size() / 2;
    const std::pair<std::size_t, std::size_t> pieces[] = {{0, half}, {half, secret.size() - half}};
    for (const auto& [from, count] : pieces) {
        const auto first = static_cast<unsigned char>(secret.at(from));
        const unsigned char* at = bytes;
        const unsigned char* const end = bytes + std::min(countBefore, length);
        while (at < end) {
            at = static_cast<const unsigned char*>(std::memchr(at, first, std::size_t(end - at)));
            if (at == nullptr) {
                break;
            }
            const auto offset = std::size_t(at - bytes);
            if (offset + count <= length && secret.partAt(at, 1, from, count)) {
                ++copies.asBytes;
                noteCopy(copies, address + offset, region, "bytes");
            }
            if (offset + 2 * count <= length && secret.partAt(at, 2, from, count)) {
                ++copies.asUtf16;
                noteCopy(copies, address + offset, region, "UTF-16");
            }
            ++at;
        }
    }
}

SecretCopies search(const std::string& process, const MaskedSecret& secret)
{
    SecretCopies copies;
    if (secret.size() == 0) {
        return copies;
    }
    // Listed before the read buffer exists, so the buffer itself is never searched.
    const std::vector<Region> regions = privateWritableRegions(process);
    void* mapped = ::mmap(nullptr, searchChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const int memory = ::open((process + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mapped == MAP_FAILED || memory < 0) {
        copies.unreadableRegions = int(regions.size());
        if (mapped != MAP_FAILED) {
            ::munmap(mapped, searchChunkBytes);
        }
        return copies;
    }
    auto* buffer = static_cast<unsigned char*>(mapped);
    // A piece that straddles two chunks is found in the second one.
    const std::size_t overlap = 2 * (secret.size() - secret.size() / 2);

    for (const Region& region : regions) {
        std::uint64_t position = region.start;
        while (position < region.end) {
            const auto wanted = std::size_t(std::min<std::uint64_t>(searchChunkBytes, region.end - position));
            const ssize_t got = ::pread(memory, buffer, wanted, off_t(position));
            if (got <= 0) {
                ++copies.unreadableRegions;
                break;
            }
            const auto length = std::size_t(got);
            copies.bytesRead += length;
            const bool last = position + length >= region.end || length <= overlap;
            const std::size_t countBefore = last ? length : length - overlap;
            searchChunk(secret, buffer, length, countBefore, position, region, copies);
            position += countBefore;
        }
    }
    std::memset(buffer, 0, searchChunkBytes);
    ::munmap(mapped, searchChunkBytes);
    ::close(memory);
    return copies;
}

} // namespace

SecretCopies findCopies(const MaskedSecret& secret)
{
    return search("/proc/self", secret);
}

SecretCopies findCopiesIn(int pid, const MaskedSecret& secret)
{
    return search("/proc/" + std::to_string(pid), secret);
}

} // namespace qh::test
