/*
 * Entry point that hands its arguments straight to digiprog_main.
 */
#include "flash.h"

int main(int argc, char** argv) { return digiprog_main(argc, argv); }
