/*
 * Random access into a table packed as prefix-coded blocks, where a symbol stands for one value or
 * for a pair of further symbols. setup_pairs checks a header against the file length and builds
 * the derived tables (values per symbol, first code per length). It leaves blockIndex, blockSizes
 * and blockData null and reports the byte sizes of those parts, so the pointers must be set before
 * decode_pairs reads a table that is not constant. decode_pairs goes from index entry to block,
 * from block to symbol, then down the pair tree to one value. The decoder keeps pointers into the
 * file bytes, which must outlive it.
 */
#include "endgame/tablebase/tbdecode.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace vexmir {

namespace {

std::uint16_t read16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}
std::uint32_t read32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
// Big-endian 32 bits; bytes past end read as zero.
std::uint32_t read32_be(const std::uint8_t* p, const std::uint8_t* end) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = v << 8 | (p + i < end ? p[i] : 0);
    return v;
}

// Two 12-bit numbers share three bytes: 34 52 01 (hex) gives left 0x234 and right 0x015.
int sym_left(const std::uint8_t* w) {
    return w[0] | (w[1] & 15) << 8;
}
int sym_right(const std::uint8_t* w) {
    return w[2] << 4 | w[1] >> 4;
}

// mark: 0 unvisited, 1 in progress, 2 done. A reference cycle or a symbol number out of range
// means a damaged file.
bool calc_symLen(PairDecoder& d, std::uint32_t s, std::uint8_t* mark) {
    const std::uint8_t* w = d.symbolPairs + 3 * s;
    int right = sym_right(w);
    // A right half of 0xFFF marks a leaf whose left half is the value itself, so it is not checked
    // as a symbol number.
    if (right == 0xFFF) {
        d.symbolLength[s] = 0;
    } else {
        std::uint32_t left = std::uint32_t(sym_left(w));
        if (left >= d.numSyms || std::uint32_t(right) >= d.numSyms)
            return false;
        mark[s] = 1;
        for (std::uint32_t c : {left, std::uint32_t(right)}) {
            if (mark[c] == 1)
                return false;
            if (mark[c] == 0 && !calc_symLen(d, c, mark))
                return false;
        }
        // Counts are stored minus one: (a + 1) + (b + 1) values are kept as a + b + 1.
        d.symbolLength[s] = std::uint8_t(d.symbolLength[left] + d.symbolLength[right] + 1);
    }
    mark[s] = 2;
    return true;
}

} // namespace

void free_pairs(PairDecoder* d) {
    std::free(d);
}

PairDecoder* setup_pairs(const std::uint8_t* file, std::uint64_t fileBytes, std::uint64_t* pos,
                         std::uint64_t T, PairSizes* sizes, std::uint8_t* flags, bool isWdl) {
    std::uint64_t p = *pos;
    if (p + 2 > fileBytes)
        return nullptr;
    const std::uint8_t* data = file + p;
    *flags = data[0];
    // A constant table has a two-byte header. calloc leaves indexLog2 at 0, which decode_pairs
    // takes as the sign of a constant; other headers must have at least 1.
    if (data[0] & 0x80) {
        auto* d = static_cast<PairDecoder*>(std::calloc(1, sizeof(PairDecoder)));
        if (!d)
            return nullptr;
        d->singleValue[0] = isWdl ? data[1] : 0;
        *pos = p + 2;
        *sizes = {};
        return d;
    }
    if (p + 12 > fileBytes)
        return nullptr;
    const int blockLog2 = data[1], indexLog2 = data[2];
    const std::uint32_t realNumBlocks = read32(data + 4);
    // data[3] adds entries to the size table that have no data block behind them.
    const std::uint64_t numBlocks = std::uint64_t(realNumBlocks) + data[3];
    const int maxLen = data[8], minLen = data[9];
    // Code lengths above 32 would outrun the 64-bit window the decoder refills 32 bits at a time;
    // index blocks beyond 2^30 positions would overflow its signed offsets.
    if (minLen < 1 || maxLen < minLen || maxLen > 32 || indexLog2 < 1 || indexLog2 > 30 || blockLog2 < 3 ||
        blockLog2 > 30 || numBlocks > 0xFFFFFFFFu)
        return nullptr;
    const int h = maxLen - minLen + 1;
    if (p + 12 + 2 * std::uint64_t(h) > fileBytes)
        return nullptr;
    const std::uint32_t numSyms = read16(data + 10 + 2 * h);
    // An odd symbol count is followed by one padding byte: 5 symbols take 15 + 1 bytes.
    const std::uint64_t end = p + 12 + 2 * std::uint64_t(h) + 3 * std::uint64_t(numSyms) + (numSyms & 1);
    if (numSyms == 0 || end > fileBytes)
        return nullptr;

    // One allocation holds the struct and both arrays, so a single free releases all. The 64-bit
    // array comes first to stay aligned.
    auto* d = static_cast<PairDecoder*>(
        std::calloc(1, sizeof(PairDecoder) + std::size_t(h) * sizeof(std::uint64_t) + numSyms));
    if (!d)
        return nullptr;
    d->codeBase = reinterpret_cast<std::uint64_t*>(d + 1);
    d->symbolLength = reinterpret_cast<std::uint8_t*>(d->codeBase + h);
    d->blockLog2 = std::uint8_t(blockLog2);
    d->indexLog2 = std::uint8_t(indexLog2);
    d->minCodeLen = std::uint8_t(minLen);
    d->maxCodeLen = std::uint8_t(maxLen);
    d->numBlocks = std::uint32_t(numBlocks);
    d->realNumBlocks = realNumBlocks;
    d->numSyms = numSyms;
    d->lengthOffsets = data + 10;
    d->symbolPairs = data + 12 + 2 * h;
    d->dataEnd = file + fileBytes;

    // Rounded up: T = 100 with indexLog2 = 4 gives 7 entries.
    d->indexEntries = (T + (std::uint64_t(1) << indexLog2) - 1) >> indexLog2;
    sizes->index = 6 * d->indexEntries;
    sizes->sizes = 2 * numBlocks;
    sizes->data = std::uint64_t(realNumBlocks) << blockLog2;
    *pos = end;

    auto* mark = static_cast<std::uint8_t*>(std::calloc(numSyms, 1));
    bool ok = mark != nullptr;
    for (std::uint32_t s = 0; ok && s < numSyms; ++s)
        if (!mark[s])
            ok = calc_symLen(*d, s, mark);
    std::free(mark);
    if (!ok) {
        std::free(d);
        return nullptr;
    }

    // Longer codes have the smaller values, so the bases are built from the longest length, which
    // starts at 0. With lengths 1 and 2 and first symbols 2 and 0, the base for length 1 is (0 + 2
    // - 0) / 2 = 1: codes 00, 01 and 1.
    d->codeBase[h - 1] = 0;
    for (int i = h - 2; i >= 0; --i)
        d->codeBase[i] =
            (d->codeBase[i + 1] + read16(d->lengthOffsets + 2 * i) - read16(d->lengthOffsets + 2 * (i + 1))) /
            2;
    for (int i = 0; i < h; ++i)
        d->codeBase[i] <<= 64 - (minLen + i);
    return d;
}

int decode_pairs(const PairDecoder& d, std::uint64_t idx) {
    if (d.indexLog2 == 0)
        return d.singleValue[0];

    const std::uint64_t mainIdx = idx >> d.indexLog2;
    if (mainIdx >= d.indexEntries)
        return -1;
    // An index entry describes the middle of its span, so the distance is signed. With indexLog2 =
    // 4, idx 37 falls in entry 2 at 5 - 8 = -3.
    int litIdx = int(idx & ((std::uint64_t(1) << d.indexLog2) - 1)) - (1 << (d.indexLog2 - 1));
    const std::uint8_t* entry = d.blockIndex + 6 * mainIdx;
    std::uint32_t block = read32(entry);
    litIdx += read16(entry + 4);

    if (block >= d.numBlocks)
        return -1;
    // Walk to the block holding the value. Sizes are stored minus one, hence the + 1: offset -2
    // before a block of 10 values becomes 8 in that block.
    if (litIdx < 0) {
        do {
            if (block == 0)
                return -1;
            litIdx += read16(d.blockSizes + 2 * --block) + 1;
        } while (litIdx < 0);
    } else {
        while (litIdx > read16(d.blockSizes + 2 * block)) {
            litIdx -= read16(d.blockSizes + 2 * block++) + 1;
            if (block >= d.numBlocks)
                return -1;
        }
    }
    if (block >= d.realNumBlocks)
        return -1;

    const std::uint8_t* ptr = d.blockData + (std::uint64_t(block) << d.blockLog2);
    const std::uint8_t* end = d.dataEnd;
    const int m = d.minCodeLen;
    std::uint64_t code = std::uint64_t(read32_be(ptr, end)) << 32 | read32_be(ptr + 4, end);
    ptr += 8;
    int bitCnt = 0; // bits of code already consumed since the last refill
    std::uint32_t sym;
    for (;;) {
        int j = 0;
        // Stops at the last length at the latest, because its base is 0.
        while (code < d.codeBase[j])
            ++j;
        int len = m + j;
        sym = read16(d.lengthOffsets + 2 * j) + std::uint32_t((code - d.codeBase[j]) >> (64 - len));
        if (sym >= d.numSyms)
            return -1;
        // The symbol covers symbolLength + 1 values; if the target lies beyond them, skip them
        // all.
        if (litIdx <= d.symbolLength[sym])
            break;
        litIdx -= d.symbolLength[sym] + 1;
        code <<= len;
        bitCnt += len;
        // Refilling once 32 bits are used keeps at least 33 valid bits, enough for the longest
        // code of 32. After 40 used bits, the new word goes in at shift 8, right below the 24
        // left.
        if (bitCnt >= 32) {
            bitCnt -= 32;
            if (ptr >= end)
                return -1;
            code |= std::uint64_t(read32_be(ptr, end)) << bitCnt;
            ptr += 4;
        }
    }
    // Left values come first: with 3 on the left, offset 4 becomes offset 1 on the right.
    while (d.symbolLength[sym] != 0) {
        const std::uint8_t* w = d.symbolPairs + 3 * sym;
        std::uint32_t left = std::uint32_t(sym_left(w));
        if (litIdx <= d.symbolLength[left]) {
            sym = left;
        } else {
            litIdx -= d.symbolLength[left] + 1;
            sym = std::uint32_t(sym_right(w));
        }
    }
    return sym_left(d.symbolPairs + 3 * sym);
}

} // namespace vexmir
