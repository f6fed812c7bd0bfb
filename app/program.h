#ifndef TARNWICK_PROGRAM_H
#define TARNWICK_PROGRAM_H

// The whole program, as main() runs it: the application object, the built-in
// fonts, the settings scope, the window, the command line and the event loop.
// Tests run it as well, so that what they see is the program's own start-up.
// Returns only when the event loop has (and not even then: the process ends
// with the loop's result).
int runTarnwick(int argc, char **argv);

#endif
