#include "tools/system.h"

// The command line is UTF-8 already.
int main(int argc, char** argv)
{
    return ClientMain(argc, argv);
}
