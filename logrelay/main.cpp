/*
 * Hands the command line to LogRelayMain and returns its exit code.
 */
#include "logrelay/LogRelayDaemon.h"

int main(int argc, char** argv) {
    return logrelay::LogRelayMain(argc, argv);
}
