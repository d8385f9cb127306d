/*
 * Hands the process's arguments to the application and returns its exit status.
 */
#include "app/app.h"

int main(int argc, char** argv) {
    return lumarth::app::app_run(argc, argv);
}
