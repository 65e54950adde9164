#include <iostream>

#include "demo/demo.h"

// Takes no arguments and reads no input; ends with status 0 even after an error.
int main() {
    demo::Run(std::cout);
    return 0;
}
