// The choice of product code at run time, and the BMI2/ADX products themselves.
#include "crypto/words_bmi2adx.h"

#include <cpuid.h>

#include <atomic>
#include <cstring>

namespace {

// -1 until the processor has been asked, then its answer (0 or 1), and the active path (-1 until
// first use, then a Words_ProductPath). Every thread that finds -1 asks and stores the same
// answer, so no lock is needed; a path selected by a test or benchmark replaces the default.
std::atomic<int32_t> g_hasBmi2Adx{-1};
std::atomic<int32_t> g_productPath{-1};

bool ProcessorHasBmi2Adx()
{
    // Leaf 7, sub-leaf 0: EBX bit 8 is BMI2 (mulx), bit 19 is ADX (adcx, adox). Both work on
    // general registers only, so they need nothing from the operating system.
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    return (ebx & (1u << 8)) != 0 && (ebx & (1u << 19)) != 0;
}

}  // namespace

bool Words_ProcessorHasBmi2Adx()
{
    int32_t has = g_hasBmi2Adx.load(std::memory_order_relaxed);
    if (has < 0) {
        has = ProcessorHasBmi2Adx() ? 1 : 0;
        g_hasBmi2Adx.store(has, std::memory_order_relaxed);
    }
    return has != 0;
}

Words_ProductPath Words_ActiveProductPath()
{
    int32_t path = g_productPath.load(std::memory_order_relaxed);
    if (path < 0) {
        path = static_cast<int32_t>(Words_ProcessorHasBmi2Adx() ? Words_ProductPath::Bmi2Adx : Words_ProductPath::Portable);
        g_productPath.store(path, std::memory_order_relaxed);
    }
    return static_cast<Words_ProductPath>(path);
}

bool Words_SelectProductPath(Words_ProductPath path)
{
    if (path == Words_ProductPath::Bmi2Adx && !Words_ProcessorHasBmi2Adx())
        return false;
    g_productPath.store(static_cast<int32_t>(path), std::memory_order_relaxed);
    return true;
}

void Words_ForceProductPath(Words_ProductPath path)
{
    g_productPath.store(static_cast<int32_t>(path), std::memory_order_relaxed);
}

namespace {

// out <- the eight words, one store each. Written as a plain loop, the compiler pairs the words
// into vector stores through the stack, and the vector loads of words just stored one at a time
// wait for the stores to complete.
WORDS_INLINE void StoreEight(uint64_t* out, const uint64_t (&w)[8])
{
    asm volatile("movq %[w0], 0(%[out])\n\t"
        "movq %[w1], 8(%[out])\n\t"
        "movq %[w2], 16(%[out])\n\t"
        "movq %[w3], 24(%[out])\n\t"
        "movq %[w4], 32(%[out])\n\t"
        "movq %[w5], 40(%[out])\n\t"
        "movq %[w6], 48(%[out])\n\t"
        "movq %[w7], 56(%[out])\n\t"
        :
        : [out] "r"(out), [w0] "r"(w[0]), [w1] "r"(w[1]), [w2] "r"(w[2]), [w3] "r"(w[3]), [w4] "r"(w[4]),
          [w5] "r"(w[5]), [w6] "r"(w[6]), [w7] "r"(w[7])
        : "memory");
}

}  // namespace

bool Words_SelectProductPathNamed(const char* name)
{
    if (name == nullptr)
        return false;
    if (std::strcmp(name, Words_ProductPathName(Words_ProductPath::Portable)) == 0)
        return Words_SelectProductPath(Words_ProductPath::Portable);
    if (std::strcmp(name, Words_ProductPathName(Words_ProductPath::Bmi2Adx)) == 0)
        return Words_SelectProductPath(Words_ProductPath::Bmi2Adx);
    return false;
}

const char* Words_ProductPathName(Words_ProductPath path)
{
    return path == Words_ProductPath::Bmi2Adx ? "bmi2adx" : "portable";
}

void Words_MultiplyBmi2Adx4(uint64_t* out, const uint64_t* a, const uint64_t* b)
{
    uint64_t w[8];
    Words_MultiplyBmi2Adx4Registers(w, a, b);
    StoreEight(out, w);
}

void Words_SquareBmi2Adx4(uint64_t* out, const uint64_t* a)
{
    uint64_t w[8];
    Words_SquareBmi2Adx4Registers(w, a);
    StoreEight(out, w);
}

// The 9-word forms keep the accumulator in r8 to r10 (and a second one, for the long columns,
// in r11 to r13) and write each column to out as it is finished.
void Words_MultiplyBmi2Adx9(uint64_t* out, const uint64_t* a, const uint64_t* b)
{
    asm volatile(WORDS_BMI2ADX_MULTIPLY9
        :
        : [a] "r"(a), [b] "r"(b), [out] "r"(out)
        : "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "cc", "memory");
}

void Words_SquareBmi2Adx9(uint64_t* out, const uint64_t* a)
{
    asm volatile(WORDS_BMI2ADX_SQUARE9
        :
        : [a] "r"(a), [out] "r"(out)
        : "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "cc", "memory");
}
