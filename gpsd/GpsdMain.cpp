#include "gpsd/LxGpsdInterface.h"

int main(int argc, char** argv) {
    return velmora::GpsdMain(argc, argv);
}
