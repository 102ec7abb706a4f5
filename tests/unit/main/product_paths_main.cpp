// The main of the unit test programs. EAPPWD_PRODUCT_PATH=portable makes the products of the
// 4- and 9-word fields take the portable code for the whole run (=bmi2adx the BMI2/ADX code,
// which this processor must have); without it they take what the processor is given by default.
// CTest runs the programs both ways (tests/CMakeLists.txt), so the same differential and
// known-answer tests check both paths. The path taken is printed first.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "crypto/words.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (const char* wanted = std::getenv("EAPPWD_PRODUCT_PATH"); wanted != nullptr && *wanted != '\0' &&
                                                                 !Words_SelectProductPathNamed(wanted)) {
        std::fprintf(stderr, "EAPPWD_PRODUCT_PATH=%s: not a path this processor can take\n", wanted);
        return 2;
    }
    std::printf("[ PRODUCTS ] %s path (processor: %s)\n", Words_ProductPathName(Words_ActiveProductPath()),
                Words_ProcessorHasBmi2Adx() ? "BMI2 and ADX" : "no BMI2/ADX");
    std::fflush(stdout);
    return RUN_ALL_TESTS();
}
