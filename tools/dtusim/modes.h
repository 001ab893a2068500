// The ways dtusim runs: N DTUs against a center over the network, a capture played back against a
// center, or one DTU on a serial line.
#pragma once

int run_network(int argc, char **argv);
int run_serial(int argc, char **argv);
int run_replay(int argc, char **argv);
