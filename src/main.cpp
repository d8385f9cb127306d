#include "core/app.h"

int main(int argc, char** argv) { return lumarth::core::app_run(argc, argv); }
