#pragma once

#include <cstddef>
#include <cstdint>

namespace vexmir {

// Decoding tables of one compressed sub-table side. The pointers other than symbolLength and
// codeBase point into the mapped file.
struct PairDecoder {
    const std::uint8_t* blockIndex = nullptr; // 6-byte entries: 32-bit block, 16-bit offset
    const std::uint8_t* blockSizes = nullptr; // 16-bit (size - 1) of each block
    const std::uint8_t* blockData = nullptr;
    const std::uint8_t* dataEnd = nullptr;       // end of the mapping: bit-stream reads stop here
    const std::uint8_t* lengthOffsets = nullptr; // 16-bit first symbol of each code length
    const std::uint8_t* symbolPairs = nullptr;
    std::uint8_t* symbolLength = nullptr; // leaf values per symbol minus one, owned
    std::uint64_t* codeBase = nullptr;    // left-aligned first code of each length, owned
    std::uint64_t indexEntries = 0;
    std::uint32_t numBlocks = 0;     // entries of the size table
    std::uint32_t realNumBlocks = 0; // blocks of data
    std::uint32_t numSyms = 0;
    std::uint8_t blockLog2 = 0;
    std::uint8_t indexLog2 = 0; // 0 for a constant table
    std::uint8_t minCodeLen = 0;
    std::uint8_t maxCodeLen = 0;
    std::uint8_t singleValue[2] = {};
};

// Sizes of the three parts a header announces: index table, size table, data.
struct PairSizes {
    std::uint64_t index = 0, sizes = 0, data = 0;
};

// Reads the pairs header at *pos (an offset into the file of length fileBytes), advances *pos past it
// and returns the decoder (allocated; release with free_pairs), or null when the header does not fit
// the file or is inconsistent. T is the side's position count; isWdl selects the constant value rule.
PairDecoder* setup_pairs(const std::uint8_t* file, std::uint64_t fileBytes, std::uint64_t* pos,
                         std::uint64_t T, PairSizes* sizes, std::uint8_t* flags, bool isWdl);
void free_pairs(PairDecoder* d);

// Value of position index idx: 8 bits for WDL, 12 bits for DTM and DTZ. Returns -1 when the file
// leads outside its own tables (a damaged file).
int decode_pairs(const PairDecoder& d, std::uint64_t idx);

} // namespace vexmir
