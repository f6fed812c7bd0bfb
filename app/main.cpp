/*
 * Hands the command-line arguments to runTarnwick and returns its result as the process's exit
 * code.
 */
#include "program.h"

int main(int argc, char **argv)
{
    return runTarnwick(argc, argv);
}
