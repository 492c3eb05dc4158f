/*
 * Runs the daemon through SatlogdMain, whose return value becomes the exit status.
 */
#include "satlogd/SatlogdMain.h"

int main(int argc, char** argv) {
    return satlogd::SatlogdMain(argc, argv);
}
