/*
 * Hands the command line to runApplication, whose result becomes the exit status.
 */
#include "App/Application.h"

int main(int argc, char** argv) { return murmelode::runApplication(argc, argv); }
