#include "lzdec_run.h"

int main(int argc, char** argv) {
    return vz::lzdec::Run(argc, argv);
}
