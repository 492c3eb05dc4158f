/*
 * Hands the command line to KlbsMain and returns its exit status.
 */
#include "obrin_log_serial/Klbs.h"

int main(int argc, char** argv) {
    return KlbsMain(argc, argv);
}
