// The field, scalar and generator routines under valgrind's memcheck with their secret inputs
// marked undefined: a branch or a memory address that depends on them is reported as a
// "conditional jump or move depends on uninitialised value(s)" or a "use of uninitialised
// value", and the test (run with --error-exitcode) fails. Each routine runs on random operands
// and on the edges 0 and p (where the reductions' rare corrections and the frame's choice
// between 0 and p come in), on the product path named on the command line.
//
// Nothing here looks at a result: a comparison of one would itself be reported. The results
// go into a sink; their values are checked by the unit tests.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "crypto/ec.h"
#include "crypto/field.h"
#include "crypto/field_bmi2adx.h"
#include "crypto/random.h"
#include "crypto/words.h"
#include "crypto/words_bmi2adx.h"
#include "platform/platform.h"

namespace {

using Words = std::vector<uint64_t>;

volatile uint64_t g_sink = 0;
uint32_t g_calls = 0;

void Sink(const uint64_t* words, size_t count)
{
    uint64_t x = 0;
    for (size_t i = 0; i < count; ++i)
        x ^= words[i];
    g_sink = g_sink ^ x;
    ++g_calls;
}

void Sink(const Words& w) { Sink(w.data(), w.size()); }

void Sink(int64_t value)
{
    g_sink = g_sink ^ static_cast<uint64_t>(value);
    ++g_calls;
}

template <typename T>
void Secret(T& value)
{
    VALGRIND_MAKE_MEM_UNDEFINED(value.data(), value.size() * sizeof(value[0]));
}

// The real processor's flags (valgrind answers CPUID for its own processor, without ADX).
bool ProcessorListsBmi2Adx()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) == 0)
            return line.find(" bmi2") != std::string::npos && line.find(" adx") != std::string::npos;
    }
    return false;
}

const EcCurve* const kCurves[FIELD_COUNT] = {&EcCurve_P192, &EcCurve_P224, &EcCurve_P256, &EcCurve_P384, &EcCurve_P521};

// An element: 0, p, or random below p.
Words Element(const PrimeField& f, std::mt19937_64& rng, int kind)
{
    const size_t n = static_cast<size_t>(f.wordCount);
    Words e(n, 0);
    if (kind == 1)
        return Words(f.modulus, f.modulus + n);
    if (kind == 0)
        return e;
    for (auto& w : e)
        w = rng();
    e[n - 1] &= f.modulus[n - 1] >> 1;   // below p
    return e;
}

void FieldRoutines(int id, std::mt19937_64& rng, bool bmi2Adx)
{
    const PrimeField& f = PrimeFields[id];
    const size_t n = static_cast<size_t>(f.wordCount);
    const int32_t count = f.wordCount;
    Words scratch(2 * n);
    for (int kindA = 0; kindA < 3; ++kindA) {
        for (int kindB = 0; kindB < 3; ++kindB) {
            Words a = Element(f, rng, kindA);
            Words b = Element(f, rng, kindB);
            Secret(a);
            Secret(b);
            Words r = a;
            Sink(Field_Add(&f, r.data(), b.data()));
            Sink(r);
            r = a;
            Sink(Field_Subtract(&f, r.data(), b.data()));
            Sink(r);
            Sink(Field_Multiply(&f, r.data(), a.data(), b.data(), scratch.data()));
            Sink(r);
            Sink(Field_Square(&f, r.data(), a.data(), scratch.data()));
            Sink(r);
            Sink(Field_CompareZero(&f, a.data()));
            Sink(Field_Compare(&f, a.data(), b.data()));
            Sink(Words_Compare(count, a.data(), b.data()));
            Sink(Words_CompareWord(count, a.data(), 1));
            Words inverse(n, 0);
            Sink(Words_ModInvert(count, inverse.data(), a.data(), f.modulus));
            Sink(inverse);
            std::vector<uint8_t> bytes(static_cast<size_t>(Field_ByteLength(&f)));
            Sink(Field_ToBytes(&f, a.data(), bytes.data(), static_cast<int32_t>(bytes.size())));
            Sink(bytes[0]);
            if (id == FIELD_P256) {
                Field_MultiplyP256(r.data(), a.data(), b.data());
                Sink(r);
                Field_SquareP256(r.data(), a.data());
                Sink(r);
                if (bmi2Adx) {
                    r = a;
                    Field_AddP256Bmi2(r.data(), b.data());
                    Sink(r);
                    r = a;
                    Field_SubtractP256Bmi2(r.data(), b.data());
                    Sink(r);
                }
            }
            if (id == FIELD_P521) {
                Field_MultiplyP521(r.data(), a.data(), b.data());
                Sink(r);
                Field_SquareP521(r.data(), a.data());
                Sink(r);
                if (bmi2Adx) {
                    r = a;
                    Field_AddP521Bmi2(r.data(), b.data());
                    Sink(r);
                    r = a;
                    Field_SubtractP521Bmi2(r.data(), b.data());
                    Sink(r);
                    Words wide(2 * n);
                    Words_Multiply(static_cast<uint32_t>(n), wide.data(), a.data(), b.data(), static_cast<uint32_t>(2 * n));
                    Reduce_P521ProductBmi2(wide.data(), r.data());
                    Sink(r);
                }
            }
        }
    }
    // The square root, on one random element (its cost is that of a few hundred products).
    Words a = Element(f, rng, 2);
    Secret(a);
    Words root(n, 0);
    f.squareRoot(a.data(), root.data(), &f);
    Sink(root);
}

// The private value and the mask: a random string reduced by the group order, the range
// check's comparisons and the sum of the two modulo r.
void ScalarRoutines(int id, std::mt19937_64& rng)
{
    const EcCurve* curve = kCurves[id];
    const PrimeField& f = *curve->field;
    const size_t n = static_cast<size_t>(f.wordCount);
    Words order(n);
    if (Ec_GetOrder(curve, order.data()) != 0)
        return;
    for (int kind = 0; kind < 3; ++kind) {
        std::vector<uint8_t> bytes(static_cast<size_t>(Field_ByteLength(&f)));
        for (auto& byte : bytes)
            byte = static_cast<uint8_t>(kind == 0 ? 0 : kind == 1 ? 0xff : rng());
        if (kind == 2)
            bytes[0] = 0;   // a leading zero byte
        Secret(bytes);
        Words secret(n, 0);
        Words mask(n, 0);
        Sink(Field_FromBytesReduced(&f, secret.data(), bytes.data(), static_cast<int32_t>(bytes.size()), order.data()));
        Sink(Field_FromBytesReduced(&f, mask.data(), bytes.data(), static_cast<int32_t>(bytes.size()), order.data()));
        const uint64_t inRange[1] = {Words_IsGreater(f.wordCount, secret.data(), WORDS_ONE) &
                                     Words_IsGreater(f.wordCount, order.data(), secret.data())};
        Sink(inRange, 1);
        Words_ModAdd(f.wordCount, secret.data(), mask.data(), order.data());
        Sink(secret);
    }
}

bool SecretOsRandom(uint8_t* buffer, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        buffer[i] = static_cast<uint8_t>(0x5b * i + 7);
    VALGRIND_MAKE_MEM_UNDEFINED(buffer, length);
    return true;
}

// The generator seeded from an undefined operating-system source, then drawn from.
void GeneratorRoutines()
{
    Platform_Hooks().osRandom = SecretOsRandom;
    RandomContext* context = nullptr;
    const int32_t status = RANDOM_acquireContext(&context);
    Platform_Hooks().osRandom = nullptr;
    if (status != 0 || context == nullptr) {
        std::fprintf(stderr, "field_taint: no generator context (%d)\n", status);
        return;
    }
    std::vector<uint8_t> out(200);
    Sink(RANDOM_fillBytes(context, out.data(), static_cast<int32_t>(out.size())));
    Sink(out[0] ^ out[199]);
    RANDOM_disposeContext(context);
}

}  // namespace

int main(int argc, char** argv)
{
    if (RUNNING_ON_VALGRIND == 0) {
        std::fprintf(stderr, "field_taint: run under valgrind's memcheck; alone it checks nothing\n");
        return 1;
    }
    const std::string path = argc > 1 ? argv[1] : "portable";
    const bool bmi2Adx = path == "bmi2adx";
    if (bmi2Adx && !ProcessorListsBmi2Adx()) {
        // The harness's only skip: the instructions cannot run here.
        std::printf("field_taint: this processor has no BMI2/ADX, nothing to check on that path\n");
        return 77;
    }
    Words_ForceProductPath(bmi2Adx ? Words_ProductPath::Bmi2Adx : Words_ProductPath::Portable);
    std::mt19937_64 rng(20261219);
    for (int id = 0; id < FIELD_COUNT; ++id) {
        FieldRoutines(id, rng, bmi2Adx);
        ScalarRoutines(id, rng);
    }
    GeneratorRoutines();
    std::printf("field_taint: %u calls on the %s path\n", g_calls, path.c_str());
    return 0;
}
