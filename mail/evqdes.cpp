/*
 * Encrypts or decrypts one 8-byte block with DES, holding one bit per byte throughout.
 * DESKeySchedule derives the 16 round subkeys from the key, in reverse order for decryption, and
 * packs each 48-bit subkey into two 24-bit words. DESBlock unpacks those words and runs the
 * initial permutation, sixteen Feistel rounds and the final permutation. A schedule can be built
 * once and passed to DESBlock for many blocks. DES does both steps for a single block and clears
 * the schedule afterwards.
 */
#include "mail/evqdes.h"

#include <cstring>

namespace mail {

namespace {

// Bit tables count from 1 at the most significant bit of the first byte.
constexpr uint8_t kInitialPerm[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};

// This table is the inverse of kInitialPerm: kInitialPerm moves input bit 58 to position 1, and
// kFinalPerm[57] is 1, which moves it back.
constexpr uint8_t kFinalPerm[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25,
};

// Picks 56 of the 64 key bits. No entry is a multiple of 8, so the low bit of each key byte plays
// no part.
constexpr uint8_t kPC1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

// The first 24 entries draw only on C (values up to 28) and the last 24 only on D, so each subkey
// splits cleanly into two 24-bit words.
constexpr uint8_t kPC2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

// The shifts sum to 28, so each half is back where it started after the sixteenth round.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Widens 32 bits to 48: each group of six repeats the neighbouring bit on each side, wrapping from
// bit 32 to bit 1.
constexpr uint8_t kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,
    8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25,
    24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1,
};

constexpr uint8_t kPerm[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

constexpr uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// One bit per byte keeps every permutation a plain table walk.
void unpackBits(const uint8_t bytes[8], uint8_t bits[64]) {
    // Bit 0 is the most significant bit of byte 0, so a first byte of 0x80 sets bits[0] only.
    for (int i = 0; i < 64; ++i) bits[i] = (bytes[i / 8] >> (7 - i % 8)) & 1;
}

void packBits(const uint8_t* bits, uint8_t* bytes) {
    for (int i = 0; i < 8; ++i) {
        bytes[i] = 0;
        // This reverses unpackBits: bits 0 to 7 fill byte 0, most significant first.
        for (int b = 0; b < 8; ++b) bytes[i] = static_cast<uint8_t>(bytes[i] << 1 | bits[i * 8 + b]);
    }
}

void permute(const uint8_t* table, int n, const uint8_t* in, uint8_t* out) {
    // Tables are 1-based, so an entry v takes in[v - 1]. Every caller passes separate in and out
    // buffers.
    for (int i = 0; i < n; ++i) out[i] = in[table[i] - 1];
}

// Rotates C (bits 0 to 27) and D (bits 28 to 55) left by n places each, one place at a time.
void rotateHalves(uint8_t cd[56], int n) {
    for (int half = 0; half < 56; half += 28)
        for (int k = 0; k < n; ++k) {
            const uint8_t first = cd[half];
            for (int i = 0; i < 27; ++i) cd[half + i] = cd[half + i + 1];
            cd[half + 27] = first;
        }
}

void makeSubkeys(const uint8_t key[8], uint8_t subkeys[16][48]) {
    uint8_t keyBits[64], cd[56];
    unpackBits(key, keyBits);
    permute(kPC1, 56, keyBits, cd);
    for (int r = 0; r < 16; ++r) {
        // The rotations build up in cd from round to round, so round r's subkey depends on every
        // shift before it.
        rotateHalves(cd, kShifts[r]);
        permute(kPC2, 48, cd, subkeys[r]);
    }
}

// f(R, K): expand, mix in the subkey, substitute, permute.
void cipherFunction(const uint8_t r[32], const uint8_t k[48], uint8_t out[32]) {
    uint8_t e[48], s[32];
    permute(kExpansion, 48, r, e);
    for (int i = 0; i < 48; ++i) e[i] ^= k[i];
    for (int box = 0; box < 8; ++box) {
        const uint8_t* b = e + box * 6;
        // The outer bits pick the row and the inner four the column. The bits 1,0,1,1,0,1 give row
        // 3 and column 6, where box 0 holds 1, written out as 0,0,0,1.
        const int row = b[0] << 1 | b[5];
        const int col = b[1] << 3 | b[2] << 2 | b[3] << 1 | b[4];
        const uint8_t v = kSBoxes[box][row * 16 + col];
        for (int i = 0; i < 4; ++i) s[box * 4 + i] = (v >> (3 - i)) & 1;
    }
    permute(kPerm, 32, s, out);
}

}  // namespace

void DESKeySchedule(const uint8_t Key[8], bool Reverse, uint32_t Schedule[32]) {
    uint8_t subkeys[16][48];
    makeSubkeys(Key, subkeys);
    for (int r = 0; r < 16; ++r) {
        // Decryption runs the same rounds with the subkeys in reverse order, so Reverse simply
        // reads them from the sixteenth back.
        const uint8_t* k = subkeys[Reverse ? 15 - r : r];
        uint32_t hi = 0, lo = 0;
        for (int i = 0; i < 24; ++i) {
            // The first 24 bits go into hi and the rest into lo, most significant first. DESBlock
            // reads them back in the same order.
            hi = hi << 1 | k[i];
            lo = lo << 1 | k[24 + i];
        }
        Schedule[2 * r] = hi;
        Schedule[2 * r + 1] = lo;
    }
    // The local subkey bits are cleared before returning.
    std::memset(subkeys, 0, sizeof subkeys);
}

void DESBlock(const uint8_t Input[8], uint8_t Output[8], const uint32_t Schedule[32]) {
    uint8_t bits[64], lr[64];
    unpackBits(Input, bits);
    permute(kInitialPerm, 64, bits, lr);
    uint8_t* l = lr;
    uint8_t* r = lr + 32;
    for (int round = 0; round < 16; ++round) {
        uint8_t k[48], f[32];
        for (int i = 0; i < 24; ++i) {
            // Bits 23 down to 0 of each word rebuild the 48 subkey bits in their original order.
            k[i] = (Schedule[2 * round] >> (23 - i)) & 1;
            k[24 + i] = (Schedule[2 * round + 1] >> (23 - i)) & 1;
        }
        cipherFunction(r, k, f);
        for (int i = 0; i < 32; ++i) {
            // The new L is the old R, and the new R is the old L xor f(old R, K). next holds that
            // value so l can be overwritten first.
            const uint8_t next = l[i] ^ f[i];
            l[i] = r[i];
            r[i] = next;
        }
    }
    // The last round's halves go out swapped: R16 L16.
    uint8_t preOutput[64];
    for (int i = 0; i < 32; ++i) {
        preOutput[i] = r[i];
        preOutput[32 + i] = l[i];
    }
    permute(kFinalPerm, 64, preOutput, bits);
    packBits(bits, Output);
}

void DES(const uint8_t Input[8], uint8_t Output[8], const uint8_t Key[8], bool Encrypt) {
    uint32_t schedule[32];
    DESKeySchedule(Key, !Encrypt, schedule);
    DESBlock(Input, Output, schedule);
    // The schedule is cleared once the block is done.
    std::memset(schedule, 0, sizeof schedule);
}

}  // namespace mail
